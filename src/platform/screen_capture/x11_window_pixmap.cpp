#include "platform/screen_capture/x11_window_pixmap.hpp"

#include <xcb/composite.h>

#include <algorithm>
#include <optional>

namespace platform::x11 {
namespace {

// Checked requests whose errors are dropped: an unchecked one would leave its
// error queued on a connection that never reads events.
bool succeeded(Connection& connection, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(connection.get(), cookie);
  if (error == nullptr) return true;
  std::free(error);
  return false;
}

// Holds the server for this client alone while it lives: nothing else is
// drawn meanwhile. Released however the scope ends, so the display never
// stays frozen.
class ServerGrab {
 public:
  explicit ServerGrab(Connection& connection) : connection_(connection) {
    xcb_grab_server(connection_.get());
  }
  ~ServerGrab() {
    xcb_ungrab_server(connection_.get());
    xcb_flush(connection_.get());
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Connection& connection_;
};

struct Box {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// What of the frame's pixmap (border included, in its own coordinates) the
// windows stacked above the frame cover on the screen.
std::vector<xcb_rectangle_t> covered_parts(Connection& connection, const FrameRect& frame) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), connection.root()), nullptr));
  if (!tree) return {};
  const xcb_window_t* begin = xcb_query_tree_children(tree.get());
  const xcb_window_t* end = begin + xcb_query_tree_children_length(tree.get());
  // The tree lists the root's children bottom to top.
  const xcb_window_t* at = std::find(begin, end, frame.frame);
  if (at == end) return {};
  const Box own{std::int64_t{frame.x} - frame.border, std::int64_t{frame.y} - frame.border,
                std::int64_t{frame.x} + frame.width + frame.border,
                std::int64_t{frame.y} + frame.height + frame.border};
  std::vector<xcb_rectangle_t> covered;
  for (const xcb_window_t* above = at + 1; above != end; ++above) {
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection.get(), xcb_get_window_attributes(connection.get(), *above), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection.get(), xcb_get_geometry(connection.get(), *above), nullptr));
    if (!geometry) continue;
    const std::int64_t outer = 2 * std::int64_t{geometry->border_width};
    Box cover{std::max<std::int64_t>(geometry->x, own.left), std::max<std::int64_t>(geometry->y, own.top),
              std::min<std::int64_t>(std::int64_t{geometry->x} + geometry->width + outer, own.right),
              std::min<std::int64_t>(std::int64_t{geometry->y} + geometry->height + outer, own.bottom)};
    if (cover.left >= cover.right || cover.top >= cover.bottom) continue;
    covered.push_back({static_cast<std::int16_t>(cover.left - own.left),
                       static_cast<std::int16_t>(cover.top - own.top),
                       static_cast<std::uint16_t>(cover.right - cover.left),
                       static_cast<std::uint16_t>(cover.bottom - cover.top)});
  }
  return covered;
}

}  // namespace

WindowPixmaps::WindowPixmaps(Connection& connection) : connection_(connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_.get(), &xcb_composite_id);
  if (extension == nullptr || extension->present == 0) return;
  Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
      connection_.get(), xcb_composite_query_version(connection_.get(), 0, 4), nullptr));
  available_ = version && (version->major_version > 0 || version->minor_version >= 2);
}

WindowPixmaps::~WindowPixmaps() {
  if (connection_.broken()) return;
  for (xcb_window_t frame : redirected_) {
    // The frame may be gone by now; the answer is awaited so that no error stays queued.
    (void)succeeded(connection_, xcb_composite_unredirect_window_checked(connection_.get(), frame,
                                                                         XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  }
}

bool WindowPixmaps::holds(xcb_window_t frame) const {
  return std::find(redirected_.begin(), redirected_.end(), frame) != redirected_.end();
}

std::optional<xcb_pixmap_t> WindowPixmaps::name_pixmap(xcb_window_t frame) {
  xcb_pixmap_t pixmap = xcb_generate_id(connection_.get());
  if (!succeeded(connection_, xcb_composite_name_window_pixmap_checked(connection_.get(), frame, pixmap)))
    return std::nullopt;
  return pixmap;
}

bool WindowPixmaps::redirect(const FrameRect& frame, xcb_window_t client) {
  xcb_connection_t* c = connection_.get();
  // Held so that nothing draws into the new pixmap between the redirection
  // and the clearing below.
  const ServerGrab hold(connection_);
  bool already = false;
  if (auto probe = name_pixmap(frame.frame)) {
    already = true;  // another program redirects it: its pixmap is already the window's own
    xcb_free_pixmap(c, *probe);
  }
  const bool ours = succeeded(
      connection_, xcb_composite_redirect_window_checked(c, frame.frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
  if (ours && !already) clear_covered_parts(frame, client);
  if (ours) redirected_.push_back(frame.frame);
  return ours || already;
}

// A new pixmap starts as a copy of the screen under the window, so where other
// windows cover it, it holds their pixels. Those parts are made black, then
// repainted by the window itself: the server paints its background and its
// owner answers the exposure.
void WindowPixmaps::clear_covered_parts(const FrameRect& frame, xcb_window_t client) {
  xcb_connection_t* c = connection_.get();
  std::vector<xcb_rectangle_t> covered = covered_parts(connection_, frame);
  if (covered.empty()) return;
  if (auto pixmap = name_pixmap(frame.frame)) {
    xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t black[] = {0};
    if (succeeded(connection_, xcb_create_gc_checked(c, gc, *pixmap, XCB_GC_FOREGROUND, black))) {
      (void)succeeded(connection_,
                      xcb_poly_fill_rectangle_checked(
                          c, *pixmap, gc, static_cast<std::uint32_t>(covered.size()), covered.data()));
      xcb_free_gc(c, gc);
    }
    xcb_free_pixmap(c, *pixmap);
  }
  // The client's place inside the frame, for its own exposure.
  std::int32_t client_x = 0, client_y = 0;
  if (client != frame.frame) {
    Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, client, frame.frame, 0, 0), nullptr));
    if (place) {
      client_x = place->dst_x;
      client_y = place->dst_y;
    }
  }
  for (const xcb_rectangle_t& part : covered) {
    const std::int32_t x = std::int32_t{part.x} - frame.border;
    const std::int32_t y = std::int32_t{part.y} - frame.border;
    (void)succeeded(connection_,
                    xcb_clear_area_checked(c, 1, frame.frame, static_cast<std::int16_t>(x),
                                           static_cast<std::int16_t>(y), part.width, part.height));
    if (client != frame.frame) {
      (void)succeeded(connection_, xcb_clear_area_checked(
                                       c, 1, client, static_cast<std::int16_t>(x - client_x),
                                       static_cast<std::int16_t>(y - client_y), part.width, part.height));
    }
  }
}

std::expected<GrabbedImage, std::string> WindowPixmaps::grab(ScreenGrabber& grabber, const FrameRect& frame,
                                                             xcb_window_t client) {
  if (!available_) return std::unexpected(std::string("extension Composite absente"));
  if (frame.width == 0 || frame.height == 0 || frame.width > 0x7FFF || frame.height > 0x7FFF)
    return std::unexpected(std::string("taille de fenêtre non prise en charge"));
  if (auto hidden = std::find(shown_again_.begin(), shown_again_.end(), frame.frame);
      hidden != shown_again_.end()) {
    shown_again_.erase(hidden);
    const ServerGrab hold(connection_);
    clear_covered_parts(frame, client);
  }
  // Named anew for each picture: the server makes a new pixmap on every resize.
  auto pixmap = name_pixmap(frame.frame);
  if (!pixmap && !holds(frame.frame)) {
    if (!redirect(frame, client)) return std::unexpected(std::string("fenêtre non redirigée"));
    pixmap = name_pixmap(frame.frame);
  }
  if (!pixmap) return std::unexpected(std::string("image propre de la fenêtre illisible"));
  auto image = grabber.grab_drawable(
      *pixmap, frame.depth, static_cast<std::int16_t>(frame.border), static_cast<std::int16_t>(frame.border),
      static_cast<std::uint16_t>(frame.width), static_cast<std::uint16_t>(frame.height));
  xcb_free_pixmap(connection_.get(), *pixmap);
  return image;
}

void WindowPixmaps::note_hidden(xcb_window_t frame) {
  if (!holds(frame)) return;
  if (std::find(shown_again_.begin(), shown_again_.end(), frame) == shown_again_.end())
    shown_again_.push_back(frame);
}

void WindowPixmaps::release(xcb_window_t frame) {
  auto at = std::find(redirected_.begin(), redirected_.end(), frame);
  if (at == redirected_.end()) return;
  redirected_.erase(at);
  std::erase(shown_again_, frame);
  if (connection_.broken()) return;
  (void)succeeded(connection_, xcb_composite_unredirect_window_checked(connection_.get(), frame,
                                                                       XCB_COMPOSITE_REDIRECT_AUTOMATIC));
}

}  // namespace platform::x11
