/*
 * Reads and writes X11 properties of native windows through the xcb connection that Qt's X11
 * platform already holds. Each public function fetches that connection first and gives a neutral
 * result (nothing done, false, empty) when there is none or the window id is 0;
 * window_manager_supports instead answers true. Atoms are interned afresh on each call. Skipping
 * the taskbar follows the window manager rules for _NET_WM_STATE: an unmapped window gets the
 * property rewritten directly, a mapped one asks the window manager through a client message to
 * the root window.
 */
#include "framework/qt/x11_window.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace fw::qt {
namespace {

// xcb replies are allocated with malloc and must be released with free; Reply owns one and frees
// it on scope exit.
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* connection() {
  // Null when there is no GUI application or Qt's platform is not X11.
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

// With only_if_exists 0 the server creates the atom if it lacks it; a failed request yields
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The root of the window's own screen; when the geometry request fails, the first screen's root.
xcb_window_t root_of(xcb_connection_t* c, xcb_window_t window) {
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (geometry) return geometry->root;
  const xcb_setup_t* setup = xcb_get_setup(c);
  return xcb_setup_roots_iterator(setup).data->root;
}

// Reads up to 4096 32-bit units of the property; a missing property or one that is not a 32-bit
// ATOM list gives an empty list. The value length is in bytes, hence the division by 4.
std::vector<xcb_atom_t> atom_list(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 4096), nullptr));
  if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) return {};
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<xcb_atom_t>(atoms, atoms + std::max(0, count));
}

}  // namespace

bool on_x11() {
  return connection() != nullptr;
}

void set_skip_taskbar_state(std::uint32_t window, bool mapped, bool skip) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return;
  const xcb_atom_t state = intern(c, "_NET_WM_STATE");
  const xcb_atom_t taskbar = intern(c, "_NET_WM_STATE_SKIP_TASKBAR");
  const xcb_atom_t pager = intern(c, "_NET_WM_STATE_SKIP_PAGER");
  // Before mapping, the window manager reads _NET_WM_STATE itself: other states are kept, both
  // skip atoms removed, then added back only when skipping, so the list never holds duplicates.
  if (!mapped) {
    std::vector<xcb_atom_t> atoms = atom_list(c, window, state);
    std::erase_if(atoms, [&](xcb_atom_t atom) { return atom == taskbar || atom == pager; });
    if (skip) {
      atoms.push_back(taskbar);
      atoms.push_back(pager);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
  } else {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = state;
    // After mapping, the window manager owns the state, so the change is asked of it for both
    // atoms at once.
    event.data.data32[0] = skip ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    event.data.data32[1] = taskbar;
    event.data.data32[2] = pager;
    event.data.data32[3] = 1;  // asked by a normal application
    // Sent to the root with the substructure masks, which is where the window manager listens.
    xcb_send_event(c, 0, root_of(c, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  // Flushes so the request leaves now instead of waiting in xcb's buffer.
  xcb_flush(c);
}

bool has_skip_taskbar(std::uint32_t window) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return false;
  const std::vector<xcb_atom_t> atoms = atom_list(c, window, intern(c, "_NET_WM_STATE"));
  // Only the taskbar atom is checked; the pager atom is set with it but not tested.
  return std::find(atoms.begin(), atoms.end(), intern(c, "_NET_WM_STATE_SKIP_TASKBAR")) != atoms.end();
}

void set_window_class(std::uint32_t window, const std::string& instance, const std::string& class_name) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return;
  // WM_CLASS holds two NUL-terminated strings, instance then class: "app" and "App" give
  // "app\0App\0", 8 bytes.
  std::string value = instance;
  value.push_back('\0');
  value += class_name;
  value.push_back('\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(value.size()), value.data());
  xcb_flush(c);
}

std::optional<X11WindowFacts> window_facts(std::uint32_t window) {
  xcb_connection_t* c = connection();
  if (c == nullptr || window == 0) return std::nullopt;
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!attributes || !geometry) return std::nullopt;
  // Any map state other than unmapped, unviewable included, counts as mapped.
  return X11WindowFacts{attributes->map_state != XCB_MAP_STATE_UNMAPPED, geometry->depth};
}

bool window_manager_supports(const char* atom_name) {
  xcb_connection_t* c = connection();
  if (c == nullptr) return true;  // not ours to judge off X11
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::vector<xcb_atom_t> supported = atom_list(c, root, intern(c, "_NET_SUPPORTED"));
  const xcb_atom_t wanted = intern(c, atom_name);
  // A name whose atom could not be interned is never supported.
  return wanted != XCB_ATOM_NONE && std::find(supported.begin(), supported.end(), wanted) != supported.end();
}

}  // namespace fw::qt
