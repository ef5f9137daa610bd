#include "framework/gtk_desktop/pixbuf_decoder.hpp"

#include "framework/gtk_desktop/pixbuf_image.hpp"
#include "framework/plugins/image_file.hpp"

namespace fw::gtk_desktop {
namespace {

std::string take_error(GError* error, const std::string& context) {
  std::string text =
      context + ": " + (error != nullptr && error->message != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return text;
}

// A header that claims an absurd size stops the decoding before the pixels are
// allocated: a zero size makes the loader give up (a small file can claim a
// huge image).
void check_size(GdkPixbufLoader* loader, int width, int height, gpointer too_large) {
  if (width <= kMaxImageSide && height <= kMaxImageSide) return;
  *static_cast<bool*>(too_large) = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

OpResult<Icon> decode_with(GdkPixbufLoader* loader, std::span<const std::uint8_t> encoded) {
  bool too_large = false;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(check_size), &too_large);
  GError* error = nullptr;
  bool decoded = gdk_pixbuf_loader_write(loader, encoded.data(), encoded.size(), &error);
  // Closing finishes (or, after a failed write, abandons) the decoding.
  decoded = gdk_pixbuf_loader_close(loader, decoded ? &error : nullptr) && decoded;
  if (too_large) {
    if (error != nullptr) g_error_free(error);
    return std::unexpected(image_too_large_error());
  }
  if (!decoded) return std::unexpected(take_error(error, "cannot decode the image"));
  return icon_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader));
}

}  // namespace

OpResult<Icon> PixbufDecoder::decode(std::span<const std::uint8_t> encoded) {
  if (encoded.empty()) return std::unexpected(std::string("cannot decode the image : no bytes"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  auto icon = decode_with(loader, encoded);
  g_object_unref(loader);
  return icon;
}

OpResult<Icon> PixbufDecoder::load(const std::string& path) {
  auto bytes = read_image_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return decode(*bytes);
}

}  // namespace fw::gtk_desktop
