#pragma once
// Copies rectangles of the root window, or of a window's pixmap, into memory:
// through a shared-memory segment (MIT-SHM) when the server offers it to this
// client, else with GetImage. Parts of a root rectangle beyond the screen read
// as black.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/screen_capture/screen_capture.hpp"
#include "platform/screen_capture/x11_connection.hpp"

namespace platform::x11 {

// Where the colour channels sit inside each 4-byte pixel in memory.
struct PixelLayout {
  std::uint8_t red = 2;
  std::uint8_t green = 1;
  std::uint8_t blue = 0;
};

// The grabbed pixels: height rows of width 4-byte pixels, `stride` bytes apart.
// Writable, and valid until the next grab.
struct GrabbedImage {
  std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout;
};

class ScreenGrabber {
 public:
  // `allow_shared_memory` false always uses GetImage.
  explicit ScreenGrabber(Connection& connection, bool allow_shared_memory = true);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  std::expected<GrabbedImage, std::string> grab(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                std::uint32_t height);
  // A rectangle that lies wholly within `drawable` (a window's pixmap of the
  // given depth), read in the root window's pixel layout.
  std::expected<GrabbedImage, std::string> grab_drawable(xcb_drawable_t drawable, std::uint8_t depth,
                                                         std::int16_t x, std::int16_t y, std::uint16_t width,
                                                         std::uint16_t height);
  // False once shared memory proved unusable (tests and benchmarks report it).
  bool uses_shared_memory() const { return shm_usable_; }

 private:
  std::expected<void, std::string> check_format();
  int bits_per_pixel(std::uint8_t depth) const;
  std::expected<std::uint8_t*, std::string> grab_visible(xcb_drawable_t drawable, std::int16_t x,
                                                         std::int16_t y, std::uint16_t width,
                                                         std::uint16_t height);
  bool ensure_segment(std::size_t size);
  void release_segment();

  Connection& connection_;
  bool format_checked_ = false;
  PixelLayout layout_;
  bool shm_usable_ = true;
  std::uint32_t segment_ = 0;  // xcb_shm_seg_t, 0 when none is attached
  std::uint8_t* shm_address_ = nullptr;
  std::size_t shm_size_ = 0;
  Reply<xcb_get_image_reply_t> fallback_reply_;
  std::vector<std::uint8_t> composed_;
};

// Converts grabbed pixels to packed RGBA with opaque alpha.
std::vector<std::uint8_t> to_rgba(const GrabbedImage& image);

// The grabbed pixels as an image of their own: copied as they are when the
// display keeps them as BGRX (the usual little-endian server), else converted
// to RGBA.
Image to_image(const GrabbedImage& image);

// Hands the grabbed pixels to `use`: in place when they are BGRX, else as
// an RGBA copy.
void hand_to(const GrabbedImage& image, const ScreenshotConsumer& use);

}  // namespace platform::x11
