#pragma once
// Monitors as GDK sees them, in physical pixels.

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "framework/backend.hpp"

namespace fw::gtk {

MonitorInfo monitor_info(GdkMonitor* monitor);
std::vector<MonitorInfo> all_monitors(GdkDisplay* display);
std::optional<MonitorInfo> primary_monitor(GdkDisplay* display);

}  // namespace fw::gtk
