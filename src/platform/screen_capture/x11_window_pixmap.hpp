#pragma once
// A window's own pixels through the Composite extension. The window is
// redirected off screen with automatic redirection (the server still paints
// the screen) and its pixmap is read, so a window over it, the edge of the
// screen or another workspace never shows in its picture. Without Composite
// the caller reads the screen's area under the window instead.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"
#include "platform/screen_capture/x11_windows.hpp"

namespace platform::x11 {

class WindowPixmaps {
 public:
  explicit WindowPixmaps(Connection& connection);
  // Gives back every redirection it made.
  ~WindowPixmaps();
  WindowPixmaps(const WindowPixmaps&) = delete;
  WindowPixmaps& operator=(const WindowPixmaps&) = delete;

  // False when the server lacks Composite 0.2 (named window pixmaps).
  bool available() const { return available_; }

  // The frame's pixels without its border, read from its pixmap. The frame is
  // redirected first when nobody has redirected it yet; it stays so until
  // release(), or the end of this object.
  std::expected<GrabbedImage, std::string> grab(ScreenGrabber& grabber, const FrameRect& frame,
                                                xcb_window_t client);
  // Tells that the frame was seen hidden: the server gives a redirected window
  // a new pixmap, copied from the screen under it, each time it shows again,
  // so the next grab clears what covers it then, as after a redirection.
  void note_hidden(xcb_window_t frame);
  // Gives back the redirection of the frame, when this object made one.
  void release(xcb_window_t frame);
  // Whether this object holds a redirection of the frame.
  bool holds(xcb_window_t frame) const;

 private:
  bool redirect(const FrameRect& frame, xcb_window_t client);
  void clear_covered_parts(const FrameRect& frame, xcb_window_t client);
  std::optional<xcb_pixmap_t> name_pixmap(xcb_window_t frame);

  Connection& connection_;
  bool available_ = false;
  std::vector<xcb_window_t> redirected_;
  std::vector<xcb_window_t> shown_again_;  // held frames seen hidden since their last grab
};

}  // namespace platform::x11
