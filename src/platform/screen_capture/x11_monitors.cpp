#include "platform/screen_capture/x11_monitors.hpp"

#include <xcb/randr.h>

#include "base/text.hpp"

namespace platform::x11 {
namespace {

// Handles of monitors without a name atom: never a valid atom (atoms fit 29 bits).
constexpr std::uint64_t kUnnamedHandleBase = std::uint64_t{1} << 32;

bool has_randr_monitors(Connection& connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_randr_id);
  if (extension == nullptr || extension->present == 0) return false;
  Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
      connection.get(), xcb_randr_query_version(connection.get(), 1, 5), nullptr));
  return version &&
         (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

Monitor whole_screen(Connection& connection) {
  const xcb_screen_t& screen = connection.screen();
  return Monitor{kUnnamedHandleBase,      0,    0,           screen.width_in_pixels,
                 screen.height_in_pixels, true, std::nullopt};
}

}  // namespace

std::expected<std::vector<Monitor>, std::string> list_monitors(Connection& connection) {
  if (!has_randr_monitors(connection)) {
    if (connection.broken()) return std::unexpected(std::string("connexion X11 rompue"));
    return std::vector<Monitor>{whole_screen(connection)};
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
      connection.get(), xcb_randr_get_monitors(connection.get(), connection.root(), 1), &error));
  if (!reply) {
    std::string text = error_text(error);
    std::free(error);
    return std::unexpected("liste des moniteurs RandR illisible : " + text);
  }
  std::vector<Monitor> monitors;
  std::uint64_t position = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it), ++position) {
    const xcb_randr_monitor_info_t& info = *it.data;
    Monitor monitor;
    monitor.handle = info.name != XCB_ATOM_NONE ? info.name : kUnnamedHandleBase + position;
    monitor.x = info.x;
    monitor.y = info.y;
    monitor.width = info.width;
    monitor.height = info.height;
    monitor.primary = info.primary != 0;
    if (info.name != XCB_ATOM_NONE) {
      std::string name = base::sanitize_utf8(connection.atom_name(info.name));
      if (!name.empty()) monitor.name = std::move(name);
    }
    monitors.push_back(std::move(monitor));
  }
  if (monitors.empty()) monitors.push_back(whole_screen(connection));
  return monitors;
}

std::expected<Monitor, std::string> find_monitor(Connection& connection, std::uint64_t handle) {
  auto monitors = list_monitors(connection);
  if (!monitors) return std::unexpected(std::move(monitors.error()));
  for (Monitor& monitor : *monitors) {
    if (monitor.handle == handle) return std::move(monitor);
  }
  return std::unexpected(std::string("moniteur débranché"));
}

}  // namespace platform::x11
