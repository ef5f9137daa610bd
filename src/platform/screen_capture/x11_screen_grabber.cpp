/*
 * Copies rectangles of the root window or another drawable into client memory. It uses MIT-SHM
 * when the server has it and it works, and core GetImage otherwise. The first successful grab
 * checks the screen's pixel format: 32 bits per pixel, TrueColor, each channel in a whole byte. It
 * records which byte holds red, green and blue. Grabbed pixels live in grabber-owned memory (the
 * shared segment, the last GetImage reply or a composed buffer) and stay valid only until the next
 * grab. to_image copies them into an Image; hand_to lends them to a consumer. The shared segment
 * grows as needed and is kept between grabs.
 */
#include "platform/screen_capture/x11_screen_grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::x11 {
namespace {

// Maps a channel mask to its byte within a 32-bit word counted from the low end. For example,
// 0x00FF0000 gives 2. Masks that span parts of bytes are refused.
std::expected<std::uint8_t, std::string> byte_of_mask(std::uint32_t mask) {
  switch (mask) {
    case 0x000000FFu:
      return 0;
    case 0x0000FF00u:
      return 1;
    case 0x00FF0000u:
      return 2;
    case 0xFF000000u:
      return 3;
    default:
      return std::unexpected(std::string("format de pixels X11 non pris en charge"));
  }
}

// The pixels as encoders read them without a conversion.
bool is_bgrx(const PixelLayout& layout) {
  // The fourth byte is not checked.
  return layout.blue == 0 && layout.green == 1 && layout.red == 2;
}

// Searches every depth for the visual whose id matches the root's. The result is null if none
// matches.
const xcb_visualtype_t* root_visual(const xcb_screen_t& screen) {
  for (auto depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem > 0; xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0; xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id == screen.root_visual) return visual.data;
    }
  }
  return nullptr;
}

}  // namespace

ScreenGrabber::ScreenGrabber(Connection& connection, bool allow_shared_memory) : connection_(connection) {
  if (!allow_shared_memory) {
    shm_usable_ = false;
    return;
  }
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_.get(), &xcb_shm_id);
  shm_usable_ = extension != nullptr && extension->present != 0;
}

ScreenGrabber::~ScreenGrabber() {
  release_segment();
}

std::expected<void, std::string> ScreenGrabber::check_format() {
  // Cached only after success. A failing format is checked again on each grab.
  if (format_checked_) return {};
  const xcb_setup_t* setup = xcb_get_setup(connection_.get());
  const xcb_screen_t& screen = connection_.screen();
  int bits_per_pixel = 0;
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem > 0; xcb_format_next(&format)) {
    // If the setup lists the root depth more than once, the last entry wins.
    if (format.data->depth == screen.root_depth) bits_per_pixel = format.data->bits_per_pixel;
  }
  const xcb_visualtype_t* visual = root_visual(screen);
  if (bits_per_pixel != 32 || visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) {
    return std::unexpected(std::string("format de pixels X11 non pris en charge"));
  }
  auto red = byte_of_mask(visual->red_mask);
  auto green = byte_of_mask(visual->green_mask);
  auto blue = byte_of_mask(visual->blue_mask);
  if (!red || !green || !blue) return std::unexpected(std::string("format de pixels X11 non pris en charge"));
  // Masks describe the pixel as a number, so their byte index must be mirrored for servers that
  // send the most significant byte first. For example, a red mask of 0x00FF0000 gives byte 2,
  // which becomes byte 1 on such a server.
  bool msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  auto place = [msb_first](std::uint8_t byte) {
    return static_cast<std::uint8_t>(msb_first ? 3 - byte : byte);
  };
  // The layout holds byte offsets within each 4-byte pixel as it lies in memory.
  layout_ = PixelLayout{place(*red), place(*green), place(*blue)};
  format_checked_ = true;
  return {};
}

bool ScreenGrabber::ensure_segment(std::size_t size) {
  // An existing segment is reused when it is large enough. It grows but never shrinks.
  if (segment_ != 0 && shm_size_ >= size) return true;
  release_segment();
  // The segment is private to this process and readable only by its owner, 0600; the server
  // reaches it through the attach below.
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  // shmat reports failure as (void*)-1, not null. The segment is then removed, because nothing
  // uses it.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  std::uint32_t segment = xcb_generate_id(connection_.get());
  // A checked request waits for the server. An attach the server cannot make fails here, and this
  // grab falls back to GetImage.
  xcb_generic_error_t* error =
      xcb_request_check(connection_.get(), xcb_shm_attach_checked(connection_.get(), segment, id, 0));
  // The segment goes away once both sides have detached.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    shmdt(address);
    return false;
  }
  segment_ = segment;
  shm_address_ = static_cast<std::uint8_t*>(address);
  shm_size_ = size;
  return true;
}

void ScreenGrabber::release_segment() {
  if (segment_ != 0) {
    // On a broken connection the detach request is skipped, but the local mapping is still
    // removed.
    if (!connection_.broken()) {
      xcb_shm_detach(connection_.get(), segment_);
      xcb_flush(connection_.get());
    }
    shmdt(shm_address_);
  }
  segment_ = 0;
  shm_address_ = nullptr;
  shm_size_ = 0;
}

std::expected<std::uint8_t*, std::string> ScreenGrabber::grab_visible(xcb_drawable_t drawable, std::int16_t x,
                                                                      std::int16_t y, std::uint16_t width,
                                                                      std::uint16_t height) {
  // 4 bytes per pixel; for example, 1920x1080 needs 8,294,400 bytes.
  std::size_t size = std::size_t{width} * height * 4;
  if (shm_usable_ && ensure_segment(size)) {
    xcb_generic_error_t* error = nullptr;
    // All planes, Z format, written at offset 0 of the segment.
    Reply<xcb_shm_get_image_reply_t> reply(
        xcb_shm_get_image_reply(connection_.get(),
                                xcb_shm_get_image(connection_.get(), drawable, x, y, width, height, ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                                &error));
    // The server has written the pixels into the shared segment.
    if (reply) return shm_address_;
    std::free(error);
    if (connection_.broken()) return std::unexpected(std::string("connexion X11 rompue"));
    // A server that attached the segment but cannot fill it (another host, another
    // IPC namespace): use GetImage from now on.
    release_segment();
  }
  // Reached when SHM is disabled, missing, could not be set up or failed. From then on this
  // grabber uses only GetImage.
  shm_usable_ = false;
  xcb_generic_error_t* error = nullptr;
  // Replaces and frees the previous reply, so earlier pixel pointers into it stop being valid.
  fallback_reply_.reset(xcb_get_image_reply(
      connection_.get(),
      xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u),
      &error));
  if (!fallback_reply_) {
    std::string text = error_text(error);
    std::free(error);
    return std::unexpected("image de l’écran illisible : " + text);
  }
  // The reply's length is in bytes, and a short one is refused.
  if (static_cast<std::size_t>(xcb_get_image_data_length(fallback_reply_.get())) < size) {
    return std::unexpected(std::string("image de l’écran incomplète"));
  }
  return xcb_get_image_data(fallback_reply_.get());
}

std::expected<GrabbedImage, std::string> ScreenGrabber::grab(std::int32_t x, std::int32_t y,
                                                             std::uint32_t width, std::uint32_t height) {
  if (connection_.broken()) return std::unexpected(std::string("connexion X11 rompue"));
  if (auto format = check_format(); !format) return std::unexpected(std::move(format.error()));
  if (width == 0 || height == 0) return std::unexpected(std::string("zone de capture vide"));
  const xcb_screen_t& screen = connection_.screen();
  // The rectangle is clipped to the screen. For example, x=-100 and width=500 on a 1920-wide
  // screen give left 0 and right 400.
  std::int64_t left = std::max<std::int64_t>(x, 0);
  std::int64_t top = std::max<std::int64_t>(y, 0);
  std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, screen.width_in_pixels);
  std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, screen.height_in_pixels);
  // The whole rectangle lies off screen.
  if (left >= right || top >= bottom) return std::unexpected(std::string("zone hors de l’écran"));

  // Both differences are at most the screen's 16-bit size.
  auto visible_width = static_cast<std::uint16_t>(right - left);
  auto visible_height = static_cast<std::uint16_t>(bottom - top);
  auto pixels = grab_visible(connection_.root(), static_cast<std::int16_t>(left),
                             static_cast<std::int16_t>(top), visible_width, visible_height);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  // Fully on screen: the pixels are returned where they lie, without a copy.
  if (visible_width == width && visible_height == height) {
    return GrabbedImage{*pixels, std::size_t{width} * 4, width, height, layout_};
  }
  // Partly off screen: place the visible part in a black picture of the full size.
  composed_.assign(std::size_t{width} * height * 4, 0);
  std::size_t row_bytes = std::size_t{visible_width} * 4;
  for (std::uint32_t row = 0; row < visible_height; ++row) {
    std::uint8_t* target =
        composed_.data() + (std::size_t(top - y) + row) * width * 4 + std::size_t(left - x) * 4;
    std::memcpy(target, *pixels + row * row_bytes, row_bytes);
  }
  return GrabbedImage{composed_.data(), std::size_t{width} * 4, width, height, layout_};
}

std::expected<GrabbedImage, std::string> ScreenGrabber::grab_drawable(xcb_drawable_t drawable,
                                                                      std::uint8_t depth, std::int16_t x,
                                                                      std::int16_t y, std::uint16_t width,
                                                                      std::uint16_t height) {
  if (connection_.broken()) return std::unexpected(std::string("connexion X11 rompue"));
  if (auto format = check_format(); !format) return std::unexpected(std::move(format.error()));
  if (width == 0 || height == 0) return std::unexpected(std::string("zone de capture vide"));
  // Windows of another depth than the root's (an alpha channel) keep the same
  // channel masks on the usual servers; only their pixel size must match.
  if (depth != connection_.screen().root_depth && bits_per_pixel(depth) != 32) {
    return std::unexpected(std::string("format de pixels X11 non pris en charge"));
  }
  auto pixels = grab_visible(drawable, x, y, width, height);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  // No clipping here, so the caller must pass a rectangle that lies within the drawable.
  return GrabbedImage{*pixels, std::size_t{width} * 4, width, height, layout_};
}

// Returns 0 for a depth the setup does not list, which the 32-bit check above refuses.
int ScreenGrabber::bits_per_pixel(std::uint8_t depth) const {
  const xcb_setup_t* setup = xcb_get_setup(connection_.get());
  for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem > 0; xcb_format_next(&format)) {
    if (format.data->depth == depth) return format.data->bits_per_pixel;
  }
  return 0;
}

std::vector<std::uint8_t> to_rgba(const GrabbedImage& image) {
  std::vector<std::uint8_t> out(std::size_t{image.width} * image.height * 4);
  std::uint8_t* dst = out.data();
  const PixelLayout layout = image.layout;
  // On a little-endian host with BGRX bytes, each pixel read as a word is 0xXXRRGGBB.
  const bool blue_green_red =
      std::endian::native == std::endian::little && layout.blue == 0 && layout.green == 1 && layout.red == 2;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.data + y * image.stride;
    if (blue_green_red) {
      // The usual little-endian X server: whole-word shifts that the compiler vectorises.
      for (std::uint32_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
        std::uint32_t v;
        std::memcpy(&v, src, 4);
        // Swaps the low and third bytes and forces alpha to 0xFF. For example, v=0x00112233 gives
        // 0xFF332211.
        std::uint32_t rgba = ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16) | 0xFF000000u;
        // Stored low byte first: R, G, B, A in memory.
        std::uint8_t bytes[4] = {static_cast<std::uint8_t>(rgba), static_cast<std::uint8_t>(rgba >> 8),
                                 static_cast<std::uint8_t>(rgba >> 16),
                                 static_cast<std::uint8_t>(rgba >> 24)};
        std::memcpy(dst, bytes, 4);
      }
      continue;
    }
    // Any other layout is picked byte by byte through the recorded offsets, with alpha set to
    // 0xFF.
    for (std::uint32_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
      dst[0] = src[layout.red];
      dst[1] = src[layout.green];
      dst[2] = src[layout.blue];
      dst[3] = 0xFF;
    }
  }
  return out;
}

Image to_image(const GrabbedImage& image) {
  // Layouts other than BGRX become RGBA, with alpha set to opaque.
  if (!is_bgrx(image.layout)) {
    return Image{image.width, image.height, to_rgba(image), PixelFormat::kRgba};
  }
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  Image out{image.width, image.height, {}, PixelFormat::kBgra};
  // Rows are packed, so the whole image is copied at once.
  if (image.stride == row_bytes) {
    out.pixels.assign(image.data, image.data + row_bytes * image.height);
    return out;
  }
  out.pixels.reserve(row_bytes * image.height);
  // Copies row by row, dropping any bytes past each row's width.
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.data + y * image.stride;
    out.pixels.insert(out.pixels.end(), row, row + row_bytes);
  }
  return out;
}

void hand_to(const GrabbedImage& image, const ScreenshotConsumer& use) {
  if (!is_bgrx(image.layout)) {
    use(to_image(image));
    return;
  }
  // The view points into grabber memory, valid only while use runs. The fourth byte is passed as
  // it came from the server.
  use(ImageView{image.data, image.stride * image.height, image.width, image.height, image.stride,
                PixelFormat::kBgra});
}

}  // namespace platform::x11
