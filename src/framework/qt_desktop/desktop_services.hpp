#pragma once
// The Qt desktop's services for the framework's plugins: QImage decoding,
// QMenu menus and QSystemTrayIcon tray icons.

#include "framework/plugins/core_plugins.hpp"

namespace fw::qt_desktop {

// Menus and trays need the QApplication (the Qt backend makes it) before their
// first use; images do not.
DesktopServices desktop_services();

}  // namespace fw::qt_desktop
