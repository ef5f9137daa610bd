/*
 * Builds the core plugin list, handing each desktop service to the plugin that uses it. The
 * resources, image, menu and tray plugins share one ResourceTable, so an id made by one is usable
 * by the others.
 */
#include "framework/plugins/core_plugins.hpp"

#include "framework/plugins/app_plugin.hpp"
#include "framework/plugins/image_plugin.hpp"
#include "framework/plugins/menu_plugin.hpp"
#include "framework/plugins/path_plugin.hpp"
#include "framework/plugins/resources_plugin.hpp"
#include "framework/plugins/tray_plugin.hpp"
#include "framework/plugins/webview_plugin.hpp"
#include "framework/plugins/window_plugin.hpp"

namespace fw {

std::vector<std::unique_ptr<Plugin>> core_plugins(DesktopServices services) {
  auto resources = std::make_shared<ResourceTable>();
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(make_app_plugin());
  plugins.push_back(make_window_plugin(std::move(services.badges)));
  plugins.push_back(make_webview_plugin());
  plugins.push_back(make_path_plugin(std::move(services.directories)));
  plugins.push_back(make_resources_plugin(resources));
  // The hub copies the decoder pointer before images is moved into the image plugin; menu and tray
  // share this one hub.
  auto hub = std::make_shared<MenuHub>(resources, services.images, std::move(services.menus));
  plugins.push_back(make_image_plugin(resources, std::move(services.images)));
  plugins.push_back(make_menu_plugin(hub));
  plugins.push_back(make_tray_plugin(hub, std::move(services.trays)));
  return plugins;
}

}  // namespace fw
