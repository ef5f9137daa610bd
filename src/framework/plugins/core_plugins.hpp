#pragma once
// The framework's own plugins, ready to hand to the builder. The "event"
// plugin is not among them: the builder registers it itself.

#include <memory>
#include <vector>

#include "framework/plugin.hpp"
#include "framework/plugins/badge_sender.hpp"
#include "framework/plugins/base_directories.hpp"
#include "framework/plugins/image_decoder.hpp"
#include "framework/plugins/menu_toolkit.hpp"
#include "framework/plugins/tray_toolkit.hpp"

namespace fw {

// What the desktop toolkit lends the plugins; a missing service makes its
// commands answer that it is not available.
struct DesktopServices {
  std::shared_ptr<ImageDecoder> images;
  DirectoryEnvironment directories = system_directory_environment();
  std::shared_ptr<MenuToolkit> menus;
  std::shared_ptr<TrayToolkit> trays;
  std::shared_ptr<BadgeSender> badges;
};

// app, window, webview, path, resources, image, menu and tray, sharing one
// resource table.
std::vector<std::unique_ptr<Plugin>> core_plugins(DesktopServices services);

}  // namespace fw
