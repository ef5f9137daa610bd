#pragma once
// Draws the mouse pointer into grabbed pixels. X11 screen images never hold
// the pointer; XFixes hands out its picture and position.

#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"

namespace platform::x11 {

class CursorOverlay {
 public:
  // Asks for XFixes once; without it the overlay draws nothing.
  explicit CursorOverlay(Connection& connection);
  bool available() const { return available_; }
  // Blends the pointer over `image`, whose top-left pixel is (origin_x, origin_y)
  // on the root window.
  void draw(GrabbedImage& image, std::int32_t origin_x, std::int32_t origin_y);

 private:
  Connection& connection_;
  bool available_ = false;
};

}  // namespace platform::x11
