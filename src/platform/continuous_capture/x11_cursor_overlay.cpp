/*
 * Blends the XFixes pointer picture into grabbed frames. The constructor checks for the extension
 * and announces a version once, and each draw fetches the current picture and position and
 * composites it over the image, using the image's channel layout.
 */
#include "platform/continuous_capture/x11_cursor_overlay.hpp"

#include <xcb/xfixes.h>

#include <algorithm>

namespace platform::x11 {

CursorOverlay::CursorOverlay(Connection& connection) : connection_(connection) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_.get(), &xcb_xfixes_id);
  if (extension == nullptr || extension->present == 0) return;
  // The version must be announced before XFixes answers any other request.
  Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      connection_.get(), xcb_xfixes_query_version(connection_.get(), 4, 0), nullptr));
  // A missing extension or a failed version query leaves the overlay off, and every draw then
  // returns at once.
  available_ = version && version->major_version >= 1;
}

void CursorOverlay::draw(GrabbedImage& image, std::int32_t origin_x, std::int32_t origin_y) {
  if (!available_) return;
  Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(xcb_xfixes_get_cursor_image_reply(
      connection_.get(), xcb_xfixes_get_cursor_image(connection_.get()), nullptr));
  if (!cursor) return;
  const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
  // Example: the pointer at (500, 300) with hotspot (4, 4), over an image whose origin is (400,
  // 200), puts the picture's top-left at (96, 96); 64-bit arithmetic keeps negative offsets from
  // wrapping.
  std::int64_t left = std::int64_t{cursor->x} - cursor->xhot - origin_x;
  std::int64_t top = std::int64_t{cursor->y} - cursor->yhot - origin_y;
  const PixelLayout layout = image.layout;
  // Starting at -top or -left skips the rows and columns above or left of the image, and the
  // breaks cut those past its bottom and right edges.
  for (std::int64_t cy = std::max<std::int64_t>(0, -top); cy < cursor->height; ++cy) {
    std::int64_t y = top + cy;
    if (y >= image.height) break;
    for (std::int64_t cx = std::max<std::int64_t>(0, -left); cx < cursor->width; ++cx) {
      std::int64_t x = left + cx;
      if (x >= image.width) break;
      // Premultiplied ARGB: out = cursor + screen * (1 - alpha).
      std::uint32_t pixel = argb[cy * cursor->width + cx];
      std::uint32_t alpha = pixel >> 24;
      if (alpha == 0) continue;
      std::uint8_t* dst =
          image.data + static_cast<std::size_t>(y) * image.stride + static_cast<std::size_t>(x) * 4;
      auto blend = [alpha](std::uint8_t& screen, std::uint32_t value) {
        // Example: alpha 128, cursor value 100 and screen 200 give 100 + 200 * 127 / 255 = 199;
        // min keeps any sum above 255 from wrapping.
        screen =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(255, value + screen * (255 - alpha) / 255));
      };
      blend(dst[layout.red], (pixel >> 16) & 0xFF);
      blend(dst[layout.green], (pixel >> 8) & 0xFF);
      blend(dst[layout.blue], pixel & 0xFF);
    }
  }
}

}  // namespace platform::x11
