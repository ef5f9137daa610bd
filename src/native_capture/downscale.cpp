#include "native_capture/downscale.hpp"

#include <algorithm>
#include <cstring>

namespace native_capture {

std::vector<std::uint8_t> downscale_pixels(std::span<const std::uint8_t> source, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t target_width,
                                           std::uint32_t target_height) {
  std::vector<std::uint8_t> out(std::size_t{target_width} * target_height * 4);
  if (width == 0 || height == 0 || target_width == 0 || target_height == 0) return out;
  if (source.size() < std::size_t{width} * height * 4) return out;

  const std::uint64_t xstep = (std::uint64_t{width} << 32) / target_width;
  const std::uint64_t ystep = (std::uint64_t{height} << 32) / target_height;
  const std::uint64_t last_column = width - 1;
  const std::uint64_t last_row = height - 1;
  const std::size_t source_stride = std::size_t{width} * 4;
  const std::uint8_t* in = source.data();
  std::uint8_t* dst = out.data();

  // x * xstep stays below 2^64: x < target_width <= 2^32 and xstep <= width * 2^32 / target_width.
  auto column = [&](std::uint64_t x) { return std::min((x * xstep) >> 32, last_column) * 4; };
  for (std::uint64_t y = 0; y < target_height; ++y) {
    const std::uint8_t* row = in + std::min((y * ystep) >> 32, last_row) * source_stride;
    std::uint64_t x = 0;
    for (; x + 1 < target_width; x += 2, dst += 8) {
      std::memcpy(dst, row + column(x), 4);
      std::memcpy(dst + 4, row + column(x + 1), 4);
    }
    if (x < target_width) {
      std::memcpy(dst, row + column(x), 4);
      dst += 4;
    }
  }
  return out;
}

}  // namespace native_capture
