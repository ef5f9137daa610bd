#pragma once
// The desktop's own window and monitor enumeration, as the continuous capture
// engine sees it: every top-level window with the facts that decide whether
// it can be captured, window titles, an exact-title lookup and the monitors.
// Handles are those of the screen-capture library of the same platform (X11:
// the client window's id, the RandR monitor's name atom), so a window found
// here can be handed to the continuous capture engine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_capture/screen_capture.hpp"

namespace platform {

// What the capture window filter examines of one window. A fact that cannot
// be read reads as the value that keeps the window out.
struct WindowFacts {
  bool visible = false;                     // shown on screen (mapped and viewable)
  std::optional<std::uint32_t> process_id;  // the owning process, when the window says
  bool geometry_readable = false;           // its size and position can be read
  bool child = true;                        // part of another window rather than a top-level one
  bool tool_window = false;                 // a palette, menu, tooltip or other helper window
};

class WindowServices {
 public:
  virtual ~WindowServices() = default;

  // Every top-level window, shown or not, topmost first.
  virtual std::expected<std::vector<WindowHandle>, std::string> list_windows() = 0;
  virtual WindowFacts window_facts(WindowHandle window) = 0;
  // The title as UTF-8 (bytes that are not valid UTF-8 become U+FFFD, as in
  // the screen-capture library); empty when the window has none; a failure
  // when it cannot be read.
  virtual std::expected<std::string, std::string> window_title(WindowHandle window) = 0;
  // The topmost top-level window whose title is exactly `title`.
  virtual std::optional<WindowHandle> find_window_by_title(std::string_view title) = 0;
  // The monitors in the system's order.
  virtual std::expected<std::vector<MonitorHandle>, std::string> list_monitors() = 0;
  // This program's own process id.
  virtual std::uint32_t current_process_id() = 0;
};

}  // namespace platform
