#pragma once
// Continuous capture on X11: MIT-SHM images of the monitor's area of the root
// window or of the window's own pixmap (Composite; the root area under the
// window's frame without it), paced by the minimum update interval, with the
// pointer drawn in through XFixes when asked.

#include <memory>

#include "platform/continuous_capture/continuous_capture.hpp"

namespace platform {

// Each started capture opens its own connection to $DISPLAY.
std::unique_ptr<ContinuousCaptureEngine> make_x11_continuous_capture();

}  // namespace platform
