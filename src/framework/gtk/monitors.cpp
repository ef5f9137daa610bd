/*
 * Converts GDK monitors into MonitorInfo records in physical pixels, multiplying GDK's logical
 * geometry by each monitor's integer scale factor.
 */
#include "framework/gtk/monitors.hpp"

#include <cmath>
#include <string>

namespace fw::gtk {

MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo info;
  // A null model gives an empty name.
  const char* model = gdk_monitor_get_model(monitor);
  info.name = model != nullptr ? model : "";
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  info.scale_factor = scale;
  // Example: a monitor at logical (1920, 0), 1280 wide, with scale 2, lands at (3840, 0) and is
  // 2560 wide.
  info.position = {area.x * scale, area.y * scale};
  // Negative products are clamped to zero before the unsigned cast, so a size never wraps around.
  info.size = {static_cast<std::uint32_t>(std::max(0, area.width * scale)),
               static_cast<std::uint32_t>(std::max(0, area.height * scale))};
  return info;
}

std::vector<MonitorInfo> all_monitors(GdkDisplay* display) {
  std::vector<MonitorInfo> list;
  const int count = gdk_display_get_n_monitors(display);
  // Indices with no monitor are skipped, so the list can be shorter than the count.
  for (int index = 0; index < count; ++index) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, index)) list.push_back(monitor_info(monitor));
  }
  return list;
}

std::optional<MonitorInfo> primary_monitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  return monitor_info(monitor);
}

}  // namespace fw::gtk
