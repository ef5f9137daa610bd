/*
 * Converts between GdkPixbuf and the framework's Icon, whose pixels are 8-bit RGBA rows packed
 * with no padding. Both directions copy the pixels.
 */
#include "framework/gtk_desktop/pixbuf_image.hpp"

#include <cstring>

namespace fw::gtk_desktop {

OpResult<Icon> icon_from_pixbuf(GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr) return std::unexpected(std::string("the image has no pixels"));
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return std::unexpected(std::string("the image is not in 8-bit RGB"));
  }
  // Either branch yields a reference of our own, which is released after the copy.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (rgba == nullptr) return std::unexpected(std::string("out of memory while converting the image"));
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  Icon icon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  icon.rgba.resize(row * static_cast<std::size_t>(height));
  // Copies row by row because pixbuf rows may be padded: a width of 3 gives 12-byte Icon rows,
  // while the stride can be larger.
  for (int y = 0; y < height; ++y) {
    std::memcpy(icon.rgba.data() + row * static_cast<std::size_t>(y),
                pixels + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y), row);
  }
  g_object_unref(rgba);
  return icon;
}

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  // g_bytes_new copies the pixels, and the pixbuf keeps its own reference to the bytes, so ours is
  // dropped at once.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace fw::gtk_desktop
