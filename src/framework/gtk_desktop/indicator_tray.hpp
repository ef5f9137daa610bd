#pragma once
// Tray icons as status-notifier indicators (libayatana-appindicator), which
// the desktop's panel shows with their menu. Indicator hosts read the icon
// from an image file and open the menu on a click themselves: they report no
// clicks to the program and show no separate tooltip, so the tooltip becomes
// the indicator's title, which hosts show on hover.

#include "framework/plugins/tray_toolkit.hpp"

namespace fw::gtk_desktop {

inline constexpr const char* kIndicatorMenuOnClick =
    "Tray icons on this desktop always open their menu on a click: the panel decides, not the program.";

class IndicatorTrayToolkit final : public TrayToolkit {
 public:
  OpResult<std::unique_ptr<NativeTray>> create(const std::string& id) override;
};

}  // namespace fw::gtk_desktop
