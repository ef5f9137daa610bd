#pragma once
// Monitors as RandR describes them, in the server's order. A server without
// RandR 1.5 shows one monitor: the whole screen.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture/x11_connection.hpp"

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

// The monitor with this handle in a fresh listing.
std::expected<Monitor, std::string> find_monitor(Connection& connection, std::uint64_t handle);

}  // namespace platform::x11
