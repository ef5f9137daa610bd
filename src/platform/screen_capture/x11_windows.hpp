#pragma once
// Top-level client windows of the X11 desktop: the list in stacking order,
// their titles, owning applications and the frames a window manager puts
// around them.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/screen_capture/x11_connection.hpp"

namespace platform::x11 {

// Viewable top-level client windows, topmost first. Override-redirect windows
// (menus, tooltips) and input-only windows are left out.
std::expected<std::vector<xcb_window_t>, std::string> list_client_windows(Connection& connection);

// _NET_WM_NAME, else WM_NAME; empty when the window has neither. Latin-1 and
// compound text are decoded; bytes that are not valid UTF-8 become U+FFFD,
// the one decoding that every port reading titles uses.
std::expected<std::string, std::string> window_title(Connection& connection, xcb_window_t window);

// The class of WM_CLASS (else its instance), else the name of the process of
// _NET_WM_PID.
std::expected<std::string, std::string> window_app_name(Connection& connection, xcb_window_t window);

// The window's frame on the root window: the top-level ancestor (the window
// itself without a reparenting window manager), in root coordinates.
struct FrameRect {
  xcb_window_t frame = XCB_WINDOW_NONE;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t border = 0;  // border width around that area
  std::uint8_t depth = 0;
  bool viewable = false;
};
std::expected<FrameRect, std::string> window_frame(Connection& connection, xcb_window_t window);

}  // namespace platform::x11
