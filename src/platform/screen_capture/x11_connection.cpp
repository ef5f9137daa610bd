/*
 * Opens one xcb connection to the display named by DISPLAY, retrying a few times with growing
 * pauses, and keeps it together with the screen that xcb_connect reported. Connection owns the xcb
 * connection and disconnects it when destroyed. Interned atoms are cached in a per-connection map,
 * so each name costs at most one successful round trip. Atom names and X error codes are turned
 * into text for error messages.
 */
#include "platform/screen_capture/x11_connection.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace platform::x11 {
namespace {

constexpr int kConnectAttempts = 5;

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> Connection::open() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return std::unexpected(std::string("aucun affichage X11 (DISPLAY n’est pas défini)"));
  }
  int screen_number = 0;
  xcb_connection_t* connection = nullptr;
  // Some servers reset a fresh connection now and then under load; a second
  // attempt then goes through.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    // The pauses grow with the attempt: 5 ms before the second try, then 10, 15 and 20 ms, or 50
    // ms in all.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
    // xcb_connect returns a connection object even when it fails, so a failed one is still
    // disconnected below. Passing nullptr lets xcb read DISPLAY itself; the check above only gives
    // an earlier, clearer message.
    connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection) == 0) break;
    xcb_disconnect(connection);
    connection = nullptr;
  }
  if (connection == nullptr) return std::unexpected("affichage X11 " + std::string(display) + " injoignable");
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps to the root that xcb_connect named. The loop stops early if the server lists fewer
  // roots, which the check below then reports.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem <= 0 || it.data == nullptr) {
    xcb_disconnect(connection);
    return std::unexpected(std::string("écran X11 introuvable"));
  }
  return std::unique_ptr<Connection>(new Connection(connection, it.data));
}

Connection::~Connection() {
  xcb_disconnect(connection_);
}

xcb_atom_t Connection::atom(std::string_view name) {
  std::string key(name);
  // Only successful interns are cached. A failed one returns XCB_ATOM_NONE and is asked again on
  // the next call.
  if (auto found = atoms_.find(key); found != atoms_.end()) return found->second;
  // only_if_exists is 0, so the server creates the atom if it does not exist yet.
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
  if (!reply) return XCB_ATOM_NONE;
  atoms_.emplace(std::move(key), reply->atom);
  return reply->atom;
}

std::string Connection::atom_name(xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

std::string error_text(const xcb_generic_error_t* error) {
  if (error == nullptr) return "réponse X11 absente";
  static constexpr const char* kNames[] = {
      "Success",     "BadRequest",  "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor",   "BadFont",     "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColormap", "BadGContext", "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  char text[96];
  // Only the core error codes 0 to 17 get a name. Extension errors and any higher code are shown
  // as a bare number.
  if (error->error_code < std::size(kNames)) {
    std::snprintf(text, sizeof text, "erreur X11 %s (%u)", kNames[error->error_code], error->error_code);
  } else {
    std::snprintf(text, sizeof text, "erreur X11 %u", error->error_code);
  }
  return text;
}

}  // namespace platform::x11
