/*
 * Builds the Qt desktop's service bundle: a new QImage decoder, QMenu toolkit and tray toolkit,
 * each held shared, plus the session-bus launcher-entry badge sender.
 */
#include "framework/qt_desktop/desktop_services.hpp"

#include "framework/qt_desktop/qimage_decoder.hpp"
#include "framework/qt_desktop/qt_menu_toolkit.hpp"
#include "framework/qt_desktop/qt_tray.hpp"
#include "framework/session_bus/launcher_entry.hpp"

namespace fw::qt_desktop {

DesktopServices desktop_services() {
  DesktopServices services;
  services.images = std::make_shared<QImageDecoder>();
  services.menus = std::make_shared<QtMenuToolkit>();
  services.trays = std::make_shared<QtTrayToolkit>();
  services.badges = make_launcher_entry_badges();
  return services;
}

}  // namespace fw::qt_desktop
