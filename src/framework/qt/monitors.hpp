#pragma once
// Monitors as Qt sees them, in physical pixels.

#include <QScreen>

#include "framework/backend.hpp"

namespace fw::qt {

MonitorInfo monitor_info(const QScreen& screen);

}  // namespace fw::qt
