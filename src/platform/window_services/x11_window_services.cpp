/*
 * Answers window-service queries from an X server through xcb: it lists top-level client windows
 * topmost first, reads facts and titles for one window, finds a window by title and lists RandR
 * monitors. Each public method except current_process_id takes mutex_ and then gets the shared
 * connection from connect(), so all requests of one call run on one connection. connect() opens
 * that connection on first use and reopens it after it breaks. Listing walks the root's children
 * and looks inside window-manager frames for the window that carries WM_STATE. Titles come from
 * the screen-capture helpers, so both modules report the same text for a window.
 */
#include "platform/window_services/x11_window_services.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstring>
#include <mutex>

#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_monitors.hpp"
#include "platform/screen_capture/x11_windows.hpp"

namespace platform {
namespace {

using x11::Connection;
using x11::Reply;

// Upper bound on the _NET_WM_WINDOW_TYPE atoms read. It is passed as long_length, which xcb counts
// in 32-bit units, so at most 64 atoms are examined and any later types are ignored.
constexpr std::uint32_t kMaxTypeAtoms = 64;

// Window types that play the part of helper windows rather than windows of
// their own: palettes, menus, tooltips, notifications, drag icons.
constexpr std::array<std::string_view, 9> kToolWindowTypes = {
    "_NET_WM_WINDOW_TYPE_TOOLBAR",       "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND",
};
// Only names with this prefix count as standard types; has_tool_window_type skips every other name
// while looking for the type that decides.
constexpr std::string_view kWindowTypePrefix = "_NET_WM_WINDOW_TYPE_";

// Wraps a raw xcb reply pointer and deduces the reply type. A failed request gives a null pointer
// and so an empty Reply that tests false.
template <class T>
Reply<T> take(T* reply) {
  return Reply<T>(reply);
}

// Returns the direct children in the order the server reports them. The list is empty when the
// query fails, for example because the window no longer exists.
std::vector<xcb_window_t> children_of(Connection& connection, xcb_window_t window) {
  auto tree = take(xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), window), nullptr));
  if (!tree) return {};
  const xcb_window_t* begin = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(begin, begin + xcb_query_tree_children_length(tree.get()));
}

// Asks for a zero-length WM_STATE value, so only the property's type comes back; a type of None
// means the property is absent. Without the atom no window can be managed, so the answer is false.
bool has_wm_state(Connection& connection, xcb_window_t window) {
  xcb_atom_t wm_state = connection.atom("WM_STATE");
  if (wm_state == XCB_ATOM_NONE) return false;
  auto reply = take(xcb_get_property_reply(
      connection.get(),
      xcb_get_property(connection.get(), 0, window, wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
  return reply && reply->type != XCB_ATOM_NONE;
}

// A window whose attributes cannot be read counts as input-only, so a window that vanishes during
// listing is skipped rather than reported.
bool is_input_only(Connection& connection, xcb_window_t window) {
  auto attributes = take(xcb_get_window_attributes_reply(
      connection.get(), xcb_get_window_attributes(connection.get(), window), nullptr));
  return !attributes || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
}

// The client window that a child of the root stands for: itself when it is
// managed or no window manager frames it, else the managed window inside the
// frame.
xcb_window_t client_of(Connection& connection, xcb_window_t top_level) {
  if (has_wm_state(connection, top_level)) return top_level;
  std::vector<xcb_window_t> level = children_of(connection, top_level);
  // Breadth-first search over at most three levels below top_level, stopping early when a level is
  // empty; the first window with WM_STATE in level order wins. Example: for frame, then
  // decoration, then client, the client is found at depth 1.
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (xcb_window_t child : level) {
      if (has_wm_state(connection, child)) return child;
      auto more = children_of(connection, child);
      next.insert(next.end(), more.begin(), more.end());
    }
    level = std::move(next);
  }
  // No managed window was found within reach, so the frame itself stands for the client.
  return top_level;
}

// Reads a single 32-bit CARDINAL from _NET_WM_PID. It returns nullopt when the atom or the
// property is missing, the format is not 32, or fewer than four bytes come back.
std::optional<std::uint32_t> process_id_of(Connection& connection, xcb_window_t window) {
  xcb_atom_t pid_atom = connection.atom("_NET_WM_PID");
  if (pid_atom == XCB_ATOM_NONE) return std::nullopt;
  auto reply = take(xcb_get_property_reply(
      connection.get(), xcb_get_property(connection.get(), 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1),
      nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  std::uint32_t pid = 0;
  // memcpy copies the value out of the reply buffer without a type-punned pointer read.
  std::memcpy(&pid, xcb_get_property_value(reply.get()), sizeof pid);
  return pid;
}

// The first standard type in the window's list of types decides.
bool has_tool_window_type(Connection& connection, xcb_window_t window) {
  xcb_atom_t type_atom = connection.atom("_NET_WM_WINDOW_TYPE");
  if (type_atom == XCB_ATOM_NONE) return false;
  auto reply = take(xcb_get_property_reply(
      connection.get(),
      xcb_get_property(connection.get(), 0, window, type_atom, XCB_ATOM_ATOM, 0, kMaxTypeAtoms), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  // The value length is in bytes, and each atom takes four of them.
  int count = xcb_get_property_value_length(reply.get()) / 4;
  for (int i = 0; i < count; ++i) {
    std::string name = connection.atom_name(atoms[i]);
    // Non-standard names are passed over, and the first standard one settles the answer either
    // way. So if the first standard type is not in kToolWindowTypes, the result is false even when
    // a later type is in the list.
    if (!name.starts_with(kWindowTypePrefix)) continue;
    for (std::string_view tool : kToolWindowTypes) {
      if (name == tool) return true;
    }
    return false;
  }
  return false;
}

// True when the window is a top-level one: a child of the root, or the
// managed client inside a window manager's frame.
bool is_top_level(Connection& connection, xcb_window_t window) {
  // A failed tree query (the window is gone) reports not top-level, and window_facts then records
  // the window as a child.
  auto tree = take(xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), window), nullptr));
  if (!tree) return false;
  if (tree->parent == connection.root()) return true;
  return has_wm_state(connection, window);
}

class X11WindowServices final : public WindowServices {
 public:
  std::expected<std::vector<WindowHandle>, std::string> list_windows() override {
    // The lock is held for the whole call, so the shared connection is never reopened or used by
    // two threads at once.
    std::lock_guard hold(mutex_);
    auto connection = connect();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return top_level_windows(**connection);
  }

  WindowFacts window_facts(WindowHandle window) override {
    std::lock_guard hold(mutex_);
    WindowFacts facts;
    auto connection = connect();
    // With no display, or further down when the window is gone, the default-constructed facts are
    // returned.
    if (!connection) return facts;
    Connection& x = **connection;
    auto id = static_cast<xcb_window_t>(window.value);
    auto attributes =
        take(xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), id), nullptr));
    if (!attributes) return facts;  // the window is gone
    facts.visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    facts.process_id = process_id_of(x, id);
    // Only whether the geometry request succeeds matters; the reply is dropped at once.
    facts.geometry_readable =
        static_cast<bool>(take(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), id), nullptr)));
    facts.child = !is_top_level(x, id);
    // Override-redirect windows bypass the window manager, so they count as tool windows without
    // their type list being read.
    facts.tool_window = attributes->override_redirect != 0 || has_tool_window_type(x, id);
    return facts;
  }

  std::expected<std::string, std::string> window_title(WindowHandle window) override {
    std::lock_guard hold(mutex_);
    auto connection = connect();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return checked_title(**connection, static_cast<xcb_window_t>(window.value));
  }

  std::optional<WindowHandle> find_window_by_title(std::string_view title) override {
    std::lock_guard hold(mutex_);
    auto connection = connect();
    if (!connection) return std::nullopt;
    auto windows = top_level_windows(**connection);
    if (!windows) return std::nullopt;
    // Compares the decoded title byte for byte and returns the first match in topmost-first order.
    // Windows whose title cannot be read are skipped.
    for (WindowHandle window : *windows) {
      auto text = checked_title(**connection, static_cast<xcb_window_t>(window.value));
      if (text && *text == title) return window;
    }
    return std::nullopt;
  }

  std::expected<std::vector<MonitorHandle>, std::string> list_monitors() override {
    std::lock_guard hold(mutex_);
    auto connection = connect();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto monitors = x11::list_monitors(**connection);
    if (!monitors) return std::unexpected(std::move(monitors.error()));
    std::vector<MonitorHandle> handles;
    // Only the handles are kept; the other monitor fields are dropped.
    for (const auto& monitor : *monitors) handles.push_back(MonitorHandle{monitor.handle});
    return handles;
  }

  // Needs no display, so it takes neither the lock nor the connection.
  std::uint32_t current_process_id() override { return static_cast<std::uint32_t>(::getpid()); }

 private:
  // Callers must hold mutex_. A broken connection is dropped here before a new one is opened. The
  // returned pointer lasts until a later call replaces connection_, which the held lock rules out
  // within one public call.
  std::expected<Connection*, std::string> connect() {
    if (connection_ && connection_->broken()) connection_.reset();
    if (!connection_) {
      auto opened = Connection::open();
      if (!opened) return std::unexpected(std::move(opened.error()));
      connection_ = std::move(*opened);
    }
    return connection_.get();
  }

  // Every top-level client window, shown or not, topmost first.
  static std::expected<std::vector<WindowHandle>, std::string> top_level_windows(Connection& connection) {
    xcb_generic_error_t* error = nullptr;
    auto tree = take(
        xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), connection.root()), &error));
    // With a null reply xcb also hands back a malloc'ed error. Its text is taken first and the
    // error is freed before the failure is returned.
    if (!tree) {
      std::string text = x11::error_text(error);
      std::free(error);
      return std::unexpected("arbre des fenêtres illisible : " + text);
    }
    const xcb_window_t* begin = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<WindowHandle> windows;
    // The tree lists the root's children bottom to top.
    for (int i = count - 1; i >= 0; --i) {
      if (is_input_only(connection, begin[i])) continue;
      // Each kept child is replaced by its managed client, so the handles name application windows
      // rather than frames.
      windows.push_back(WindowHandle{client_of(connection, begin[i])});
    }
    return windows;
  }

  // Decoded as the screen-capture library decodes them (bad bytes become
  // U+FFFD), so that a window has the same title in both lists.
  static std::expected<std::string, std::string> checked_title(Connection& connection, xcb_window_t window) {
    return x11::window_title(connection, window);
  }

  std::mutex mutex_;
  // Opened lazily by connect() and shared by all calls. It is null before the first call and after
  // a failed reopen.
  std::unique_ptr<Connection> connection_;
};

}  // namespace

// Opens no connection here; the first call that needs the display does.
std::unique_ptr<WindowServices> make_x11_window_services() {
  return std::make_unique<X11WindowServices>();
}

}  // namespace platform
