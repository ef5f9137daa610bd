/*
 * Lists monitors through RandR GetMonitors. It falls back to one whole-screen monitor when RandR
 * is absent, older than 1.5, or reports no monitor. ask_monitors sends the version and listing
 * requests without waiting, and read_monitors collects both replies later, so a caller can put
 * other work such as a grab between the two. find_monitor and grab_monitor read a fresh listing on
 * every call and match the monitor by handle. grab_monitor grabs speculatively where the monitor
 * was last seen and grabs again only if the monitor has moved.
 */
#include "platform/screen_capture/x11_monitors.hpp"

#include <xcb/randr.h>

#include "base/text.hpp"

namespace platform::x11 {
namespace {

// Handles of monitors without a name atom: never a valid atom (atoms fit 29 bits).
constexpr std::uint64_t kUnnamedHandleBase = std::uint64_t{1} << 32;

// xcb keeps the extension answer per connection, so only the first call waits for the server.
bool has_randr_extension(Connection& connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection.get(), &xcb_randr_id);
  return extension != nullptr && extension->present != 0;
}

bool offers_monitors(const xcb_randr_query_version_reply_t* version) {
  // For example, 1.4 gives false while 1.5 and 2.0 give true.
  return version != nullptr &&
         (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
}

std::optional<std::string> name_of(Connection& connection, xcb_atom_t atom) {
  // A name that comes back empty, whether from a failed lookup or after sanitizing, counts as no
  // name.
  std::string name = base::sanitize_utf8(connection.atom_name(atom));
  if (name.empty()) return std::nullopt;
  return name;
}

Monitor whole_screen(Connection& connection) {
  const xcb_screen_t& screen = connection.screen();
  // The fallback monitor sits at 0,0, counts as primary and takes the handle an unnamed monitor at
  // position 0 would get.
  return Monitor{kUnnamedHandleBase,      0,    0,           screen.width_in_pixels,
                 screen.height_in_pixels, true, std::nullopt};
}

// Names cost a round trip to the server each; finding a monitor by its
// handle needs none of them.
std::expected<std::vector<Monitor>, std::string> read_monitors(Connection& connection,
                                                               const MonitorQuery& query, bool with_names) {
  auto whole_screen_only = [&]() -> std::expected<std::vector<Monitor>, std::string> {
    if (connection.broken()) return std::unexpected(std::string("connexion X11 rompue"));
    return std::vector<Monitor>{whole_screen(connection)};
  };
  if (!query.randr) return whole_screen_only();
  // Both replies are read even on the fallback path, so no reply to these cookies is left
  // unclaimed on the connection.
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(connection.get(), query.version, nullptr));
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(connection.get(), query.monitors, &error));
  // A server older than RandR 1.5 answers the listing with an error, which
  // its version explains.
  if (!offers_monitors(version.get())) {
    // The listing's error is expected here and ignored. free does nothing when it is null.
    std::free(error);
    return whole_screen_only();
  }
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
    // Position counts every monitor, named ones included. An unnamed third monitor gets 2^32 + 2,
    // so its handle changes if the server's order changes.
    monitor.handle = info.name != XCB_ATOM_NONE ? info.name : kUnnamedHandleBase + position;
    monitor.x = info.x;
    monitor.y = info.y;
    monitor.width = info.width;
    monitor.height = info.height;
    monitor.primary = info.primary != 0;
    if (with_names && info.name != XCB_ATOM_NONE) monitor.name = name_of(connection, info.name);
    monitors.push_back(std::move(monitor));
  }
  // An empty RandR listing still yields one monitor, so callers always get at least one.
  if (monitors.empty()) monitors.push_back(whole_screen(connection));
  return monitors;
}

std::expected<Monitor, std::string> monitor_in(std::vector<Monitor>& monitors, std::uint64_t handle) {
  for (Monitor& monitor : monitors) {
    // Moves the match out of the listing, which is a temporary that is thrown away after the
    // lookup.
    if (monitor.handle == handle) return std::move(monitor);
  }
  return std::unexpected(std::string("moniteur débranché"));
}

// Compares only geometry. A change of primary flag or name alone does not count as a move.
bool same_place(const Monitor& a, const Monitor& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

MonitorQuery ask_monitors(Connection& connection) {
  MonitorQuery query;
  query.randr = has_randr_extension(connection);
  if (!query.randr) return query;
  // Both requests leave together: the version and the listing cost one round trip.
  query.version = xcb_randr_query_version(connection.get(), 1, 5);
  // The last argument asks for active monitors only.
  query.monitors = xcb_randr_get_monitors(connection.get(), connection.root(), 1);
  return query;
}

std::expected<std::vector<Monitor>, std::string> list_monitors(Connection& connection) {
  return read_monitors(connection, ask_monitors(connection), true);
}

std::expected<Monitor, std::string> find_monitor(Connection& connection, std::uint64_t handle,
                                                 MonitorName name) {
  // Names are skipped here; only the matched monitor's name is read below, when asked for.
  auto monitors = read_monitors(connection, ask_monitors(connection), false);
  if (!monitors) return std::unexpected(std::move(monitors.error()));
  auto found = monitor_in(*monitors, handle);
  // Handles below the base are name atoms. Unnamed monitors and the whole-screen fallback have no
  // name to read.
  if (found && name == MonitorName::kRead && handle < kUnnamedHandleBase)
    found->name = name_of(connection, static_cast<xcb_atom_t>(handle));
  return found;
}

std::expected<GrabbedImage, std::string> grab_monitor(Connection& connection, ScreenGrabber& grabber,
                                                      std::uint64_t handle,
                                                      std::optional<Monitor>& last_seen) {
  // A remembered place belongs to one handle, so a record for another monitor cannot be used as a
  // guess.
  if (last_seen && last_seen->handle != handle) last_seen.reset();
  std::optional<std::expected<GrabbedImage, std::string>> early;
  MonitorQuery query = ask_monitors(connection);
  // The server answers the listing before it copies the pixels: the listing
  // says where the monitor was at the grab.
  if (last_seen) early = grabber.grab(last_seen->x, last_seen->y, last_seen->width, last_seen->height);
  auto monitors = read_monitors(connection, query, false);
  if (!monitors) {
    // Any failure forgets the place and drops the early grab, so the next call starts without a
    // guess.
    last_seen.reset();
    return std::unexpected(std::move(monitors.error()));
  }
  auto now = monitor_in(*monitors, handle);
  if (!now) {
    last_seen.reset();
    return std::unexpected(std::move(now.error()));
  }
  // If the guess held, the early pixels are returned. If not (for example, last seen at x=0 but
  // now at x=1920), the monitor is grabbed again at its new place.
  if (early && same_place(*last_seen, *now)) return std::move(*early);
  last_seen = std::move(*now);
  return grabber.grab(last_seen->x, last_seen->y, last_seen->width, last_seen->height);
}

}  // namespace platform::x11
