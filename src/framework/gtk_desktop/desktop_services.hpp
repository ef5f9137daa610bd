#pragma once
// The GTK desktop's services for the framework's plugins: GdkPixbuf images,
// GTK menus and indicator tray icons.

#include "framework/plugins/core_plugins.hpp"

namespace fw::gtk_desktop {

// Menus and trays need GTK initialised (the GTK backend does it) before their
// first use; images do not.
DesktopServices desktop_services();

}  // namespace fw::gtk_desktop
