#pragma once
// Monitors as RandR describes them, in the server's order. A server without
// RandR 1.5 shows one monitor: the whole screen.

#include <xcb/randr.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"

namespace platform::x11 {

struct Monitor {
  std::uint64_t handle = 0;  // the name atom, or a position-based value when the monitor has none
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  std::optional<std::string> name;
};

std::expected<std::vector<Monitor>, std::string> list_monitors(Connection& connection);

// A listing asked of the server and not read yet: its requests leave with the
// next request whose reply is awaited, and their replies come before its own.
struct MonitorQuery {
  bool randr = false;
  xcb_randr_query_version_cookie_t version{};
  xcb_randr_get_monitors_cookie_t monitors{};
};
MonitorQuery ask_monitors(Connection& connection);

// Whether a lookup reads the monitor's name: a round trip of its own, which
// a frame's geometry does without.
enum class MonitorName { kSkip, kRead };

// The monitor with this handle in a fresh listing.
std::expected<Monitor, std::string> find_monitor(Connection& connection, std::uint64_t handle,
                                                 MonitorName name = MonitorName::kSkip);

// The monitor's pixels, grabbed where it was last seen (`last_seen`) while
// the same round trip asks where it is now; grabbed again where it is now
// when it has moved, so that they always show it as it was at the grab.
// `last_seen` follows the monitor, and is emptied when it is gone; one of
// another monitor counts as none.
std::expected<GrabbedImage, std::string> grab_monitor(Connection& connection, ScreenGrabber& grabber,
                                                      std::uint64_t handle,
                                                      std::optional<Monitor>& last_seen);

}  // namespace platform::x11
