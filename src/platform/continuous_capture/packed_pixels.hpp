#pragma once
// Turns captured 4-byte pixels into the packed rows a frame consumer expects:
// rows exactly width * 4 bytes long, channels in the wanted order, alpha
// opaque. Rows are processed in parallel.

#include <cstddef>
#include <cstdint>

#include "platform/continuous_capture/continuous_capture.hpp"

namespace platform {

// Byte positions of the colour channels inside each source pixel.
struct ChannelPositions {
  std::uint8_t red = 2;
  std::uint8_t green = 1;
  std::uint8_t blue = 0;
};

// Reads `height` rows of `width` pixels, `stride` bytes apart, and writes them
// packed to `target` in `format`. `target` may be `source` itself when the
// stride is width * 4.
void pack_pixels(const std::uint8_t* source, std::size_t stride, std::uint32_t width, std::uint32_t height,
                 ChannelPositions channels, PixelFormat format, std::uint8_t* target);

}  // namespace platform
