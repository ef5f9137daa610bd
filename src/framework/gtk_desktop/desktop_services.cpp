/*
 * Assembles the GTK desktop's services for image decoding, menus, tray icons and launcher badges,
 * creating a new instance of each on every call.
 */
#include "framework/gtk_desktop/desktop_services.hpp"

#include "framework/gtk_desktop/gtk_menu_toolkit.hpp"
#include "framework/gtk_desktop/indicator_tray.hpp"
#include "framework/gtk_desktop/pixbuf_decoder.hpp"
#include "framework/session_bus/launcher_entry.hpp"

namespace fw::gtk_desktop {

DesktopServices desktop_services() {
  DesktopServices services;
  services.images = std::make_shared<PixbufDecoder>();
  services.menus = std::make_shared<GtkMenuToolkit>();
  services.trays = std::make_shared<IndicatorTrayToolkit>();
  services.badges = make_launcher_entry_badges();
  return services;
}

}  // namespace fw::gtk_desktop
