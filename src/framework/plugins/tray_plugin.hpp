#pragma once
// The "tray" plugin: tray icons with their menus, made by the pages at run time.

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/menu_hub.hpp"
#include "framework/plugins/tray_toolkit.hpp"

namespace fw {

inline constexpr const char* kNoIconTemplate =
    "Template tray icons are not available on this desktop: only the macOS menu bar recolours them.";
inline constexpr const char* kNoTrayToolkit = "no tray toolkit is available to show tray icons";

// `toolkit` may be null: every command then answers that trays are unavailable.
std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<MenuHub> hub, std::shared_ptr<TrayToolkit> toolkit);

}  // namespace fw
