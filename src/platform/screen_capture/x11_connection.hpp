#pragma once
// One xcb connection to $DISPLAY with the facts the capture code needs of it:
// the first screen's root window and size, interned atoms, and replies that
// free themselves.

#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class Connection {
 public:
  // Connects to $DISPLAY; fails with a text when no display can be reached.
  static std::expected<std::unique_ptr<Connection>, std::string> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }
  const xcb_screen_t& screen() const { return *screen_; }
  bool broken() const { return xcb_connection_has_error(connection_) != 0; }

  // The atom of `name` (interned once per connection); XCB_ATOM_NONE when the
  // server does not answer.
  xcb_atom_t atom(std::string_view name);
  // The atom's name, or nothing.
  std::string atom_name(xcb_atom_t atom);

 private:
  Connection(xcb_connection_t* connection, xcb_screen_t* screen) : connection_(connection), screen_(screen) {}
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// A request's X error as a text ("BadWindow", "BadMatch", ... and the code).
std::string error_text(const xcb_generic_error_t* error);

}  // namespace platform::x11
