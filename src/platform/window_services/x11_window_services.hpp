#pragma once
// Window services on X11 (xcb, EWMH and ICCCM properties, RandR monitors).

#include <memory>

#include "platform/window_services/window_services.hpp"

namespace platform {

// Connects to $DISPLAY on first use (and again after the connection broke);
// every operation fails (or finds nothing) while no display can be reached.
std::unique_ptr<WindowServices> make_x11_window_services();

}  // namespace platform
