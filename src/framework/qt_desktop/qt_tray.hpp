#pragma once
// Tray icons with QSystemTrayIcon: a status-notifier item where the session
// bus has a panel that hosts them, otherwise an icon in the X11 system tray.
// The icon's pixels go to the host directly, so no image files are written.
// Qt's tray has no text beside the icon: a title cannot be shown.

#include "framework/plugins/tray_toolkit.hpp"

namespace fw::qt_desktop {

inline constexpr const char* kQtTrayNoTitle =
    "Tray icons on this desktop show no title beside the icon: use the tooltip instead.";

class QtTrayToolkit final : public TrayToolkit {
 public:
  OpResult<std::unique_ptr<NativeTray>> create(const std::string& id) override;
};

}  // namespace fw::qt_desktop
