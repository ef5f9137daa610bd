#pragma once
// The "menu" plugin: menus and their items built by the pages, shown as
// context menus and used by tray icons.

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/menu_hub.hpp"

namespace fw {

inline constexpr const char* kNoMenuBar =
    "Menu bars are not available: the windows of this application hold only their page and draw their own "
    "title "
    "bar.";
inline constexpr const char* kMacOnlyMenu =
    "This menu role is not available on this desktop: it belongs to the macOS application menu.";
inline constexpr const char* kNoMenuToolkit = "no menu toolkit is available to show menus";

std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<MenuHub> hub);

}  // namespace fw
