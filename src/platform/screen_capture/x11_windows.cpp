/*
 * Reads the X11 window tree and window properties to list client windows, name them and locate
 * their frames. Every request waits for its reply, and an X error becomes a failure string from
 * error_text, with the error freed. list_client_windows walks the root's children from the top
 * down, filters them by their attributes, and maps each one to the client that carries WM_STATE
 * through client_of. The title and application lookups go through read_property. window_frame
 * climbs parents to the root's child and reads its geometry. No state is kept between calls.
 */
#include "platform/screen_capture/x11_windows.hpp"

#include <algorithm>
#include <fstream>

#include "base/text.hpp"
#include "platform/screen_capture/x11_property_text.hpp"

namespace platform::x11 {
namespace {

// Lengths are counted in 32-bit words, so 65536 words are 256 KiB; only that much of a property is
// read, from offset 0 and without deleting it.
constexpr std::uint32_t kMaxPropertyWords = 1 << 16;  // 256 KiB: more than any title

struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};

// Absent properties come back as type NONE with no bytes rather than as a failure; only a failed
// request, such as on a vanished window, fails.
std::expected<Property, std::string> read_property(Connection& connection, xcb_window_t window,
                                                   xcb_atom_t name) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection.get(),
      xcb_get_property(connection.get(), 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyWords),
      &error));
  if (!reply) {
    std::string text = error_text(error);
    std::free(error);
    return std::unexpected(std::move(text));
  }
  Property property{reply->type, reply->format, {}};
  // The length is in bytes whatever the format, so 32-bit data keeps its four bytes per item.
  int length = xcb_get_property_value_length(reply.get());
  if (length > 0) {
    property.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          static_cast<std::size_t>(length));
  }
  return property;
}

struct Attributes {
  bool viewable = false;
  bool override_redirect = false;
  bool input_only = false;
};

std::expected<Attributes, std::string> attributes(Connection& connection, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
      connection.get(), xcb_get_window_attributes(connection.get(), window), &error));
  if (!reply) {
    std::string text = error_text(error);
    std::free(error);
    return std::unexpected(std::move(text));
  }
  return Attributes{reply->map_state == XCB_MAP_STATE_VIEWABLE, reply->override_redirect != 0,
                    reply->_class == XCB_WINDOW_CLASS_INPUT_ONLY};
}

// Any error gives an empty list, which only ends the descent in client_of rather than failing it.
std::vector<xcb_window_t> children(Connection& connection, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> reply(
      xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), window), nullptr));
  if (!reply) return {};
  const xcb_window_t* begin = xcb_query_tree_children(reply.get());
  return std::vector<xcb_window_t>(begin, begin + xcb_query_tree_children_length(reply.get()));
}

// A failed read and an absent property both count as no WM_STATE.
bool has_wm_state(Connection& connection, xcb_window_t window) {
  xcb_atom_t wm_state = connection.atom("WM_STATE");
  if (wm_state == XCB_ATOM_NONE) return false;
  auto property = read_property(connection, window, wm_state);
  return property && property->type != XCB_ATOM_NONE;
}

// The client inside a window manager's frame: the first descendant, breadth
// first, that carries WM_STATE; the frame itself when none does (no manager).
xcb_window_t client_of(Connection& connection, xcb_window_t top_level) {
  if (has_wm_state(connection, top_level)) return top_level;
  std::vector<xcb_window_t> level = children(connection, top_level);
  // Only descendants down to four levels below the frame are searched; a client nested deeper
  // falls back to the frame.
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (xcb_window_t child : level) {
      if (has_wm_state(connection, child)) return child;
      auto more = children(connection, child);
      next.insert(next.end(), more.begin(), more.end());
    }
    level = std::move(next);
  }
  return top_level;
}

}  // namespace

// Only an unreadable root tree fails; a window whose attributes cannot be read, for instance one
// gone since the tree was read, is skipped.
std::expected<std::vector<xcb_window_t>, std::string> list_client_windows(Connection& connection) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), connection.root()), &error));
  if (!tree) {
    std::string text = error_text(error);
    std::free(error);
    return std::unexpected("arbre des fenêtres illisible : " + text);
  }
  const xcb_window_t* begin = xcb_query_tree_children(tree.get());
  std::vector<xcb_window_t> stacking(begin, begin + xcb_query_tree_children_length(tree.get()));
  std::vector<xcb_window_t> clients;
  // The tree lists the root's children bottom to top.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    auto attrs = attributes(connection, *it);
    if (!attrs || !attrs->viewable || attrs->override_redirect || attrs->input_only) continue;
    clients.push_back(client_of(connection, *it));
  }
  return clients;
}

namespace {

// The title before invalid UTF-8 is replaced.
std::expected<std::string, std::string> raw_window_title(Connection& connection, xcb_window_t window) {
  xcb_atom_t utf8 = connection.atom("UTF8_STRING");
  auto net_name = read_property(connection, window, connection.atom("_NET_WM_NAME"));
  if (!net_name) return std::unexpected(std::move(net_name.error()));
  // The type != NONE test matters when UTF8_STRING resolves to NONE: an absent property would
  // otherwise match and give an empty title without trying WM_NAME.
  if (net_name->type != XCB_ATOM_NONE && net_name->type == utf8 && net_name->format == 8)
    return net_name->bytes;
  auto name = read_property(connection, window, XCB_ATOM_WM_NAME);
  if (!name) return std::unexpected(std::move(name.error()));
  // A WM_NAME that is not 8-bit reads as an empty title, not as a failure.
  if (name->type == XCB_ATOM_NONE || name->format != 8) return std::string();
  // Any other type, UTF8_STRING among them, is passed through undecoded.
  PropertyEncoding encoding = PropertyEncoding::kAsIs;
  if (name->type == XCB_ATOM_STRING) {
    encoding = PropertyEncoding::kLatin1;
  } else if (name->type == connection.atom("COMPOUND_TEXT")) {
    encoding = PropertyEncoding::kCompoundText;
  }
  return property_text(encoding, name->bytes);
}

}  // namespace

std::expected<std::string, std::string> window_title(Connection& connection, xcb_window_t window) {
  auto title = raw_window_title(connection, window);
  if (!title) return title;
  return base::sanitize_utf8(*title);
}

std::expected<std::string, std::string> window_app_name(Connection& connection, xcb_window_t window) {
  auto wm_class = read_property(connection, window, XCB_ATOM_WM_CLASS);
  if (!wm_class) return std::unexpected(std::move(wm_class.error()));
  // An unparsable or non-8-bit WM_CLASS falls through to the process lookup rather than failing.
  if (wm_class->format == 8) {
    if (auto name = wm_class_name(wm_class->bytes)) return std::move(*name);
  }
  auto pid = read_property(connection, window, connection.atom("_NET_WM_PID"));
  std::optional<std::uint32_t> value;
  // A missing or ill-typed _NET_WM_PID leaves value empty and leads to the failure below.
  if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32) value = first_cardinal(pid->bytes);
  if (value) {
    // The first line of the kernel's comm file for that process; a missing file or an empty line
    // also ends in the failure.
    std::ifstream comm("/proc/" + std::to_string(*value) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) return base::sanitize_utf8(name);
  }
  return std::unexpected(std::string("application de la fenêtre inconnue"));
}

std::expected<FrameRect, std::string> window_frame(Connection& connection, xcb_window_t window) {
  // Climb to the child of the root that holds the window.
  xcb_window_t top = window;
  // At most 64 steps; a deeper window keeps its 64th ancestor as the frame without error.
  for (int depth = 0; depth < 64; ++depth) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), top), &error));
    if (!tree) {
      std::string text = error_text(error);
      std::free(error);
      return std::unexpected("fenêtre disparue : " + text);
    }
    // Parent NONE means top is the root itself, which is then kept as the frame.
    if (tree->parent == connection.root() || tree->parent == XCB_WINDOW_NONE) break;
    top = tree->parent;
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection.get(), xcb_get_geometry(connection.get(), top), &error));
  if (!geometry) {
    std::string text = error_text(error);
    std::free(error);
    return std::unexpected("taille de la fenêtre illisible : " + text);
  }
  auto attrs = attributes(connection, top);
  FrameRect rect;
  rect.frame = top;
  // Geometry is relative to the root and names the outer corner of the border.
  rect.x = geometry->x + geometry->border_width;
  rect.y = geometry->y + geometry->border_width;
  rect.width = geometry->width;
  rect.height = geometry->height;
  rect.border = geometry->border_width;
  rect.depth = geometry->depth;
  // Unreadable attributes only leave viewable false; the call still succeeds.
  rect.viewable = attrs && attrs->viewable;
  return rect;
}

}  // namespace platform::x11
