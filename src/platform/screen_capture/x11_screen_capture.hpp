#pragma once
// The screen-capture library on X11 (xcb: RandR monitors, EWMH/ICCCM windows,
// MIT-SHM screenshots with a GetImage fallback; windows read from their own
// pixmaps through Composite).

#include <memory>

#include "platform/screen_capture/screen_capture.hpp"

namespace platform {

// Connects to $DISPLAY on first use (and again after the connection broke);
// every operation fails with a text while no display can be reached.
std::unique_ptr<ScreenCaptureLibrary> make_x11_screen_capture();

}  // namespace platform
