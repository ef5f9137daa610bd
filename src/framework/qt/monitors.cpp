/*
 * Converts a QScreen to a MonitorInfo in physical pixels by scaling and rounding its geometry, so
 * a 1920 by 1080 screen at ratio 1.5 reports 2880 by 1620.
 */
#include "framework/qt/monitors.hpp"

#include <cmath>

namespace fw::qt {

MonitorInfo monitor_info(const QScreen& screen) {
  MonitorInfo info;
  info.name = screen.name().toStdString();
  const double scale = screen.devicePixelRatio();
  const QRect area = screen.geometry();
  info.scale_factor = scale;
  info.position = {static_cast<std::int32_t>(std::lround(area.x() * scale)),
                   static_cast<std::int32_t>(std::lround(area.y() * scale))};
  info.size = {static_cast<std::uint32_t>(std::lround(std::max(0, area.width()) * scale)),
               static_cast<std::uint32_t>(std::lround(std::max(0, area.height()) * scale))};
  return info;
}

}  // namespace fw::qt
