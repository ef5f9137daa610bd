#pragma once
// Nearest-neighbour downscale of 4-byte pixels with 32.32 fixed-point steps:
// no floating point per pixel, two pixels per inner iteration; halving the
// width, the commonest case, takes four at a time with vector shuffles.

#include <cstdint>
#include <span>

#include "native_capture/latest_frame.hpp"

namespace native_capture {

// Scales a packed width x height picture (rows of width * 4 bytes) to
// target_width x target_height, writing each output row once. A source
// shorter than width * height * 4 bytes gives an all-zero picture of the
// target size.
PixelBytes downscale_pixels(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                            std::uint32_t target_width, std::uint32_t target_height);

}  // namespace native_capture
