#include "native_capture/downscale.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace native_capture {

PixelBytes downscale_pixels(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                            std::uint32_t target_width, std::uint32_t target_height) {
  const std::size_t size = std::size_t{target_width} * target_height * 4;
  if (width == 0 || height == 0 || target_width == 0 || target_height == 0 ||
      source.size() < std::size_t{width} * height * 4) {
    return PixelBytes(size, 0);
  }
  PixelBytes out(size);  // uninitialised: every byte is written below

  const std::uint64_t xstep = (std::uint64_t{width} << 32) / target_width;
  const std::uint64_t ystep = (std::uint64_t{height} << 32) / target_height;
  const std::uint64_t last_column = width - 1;
  const std::uint64_t last_row = height - 1;
  const std::size_t source_stride = std::size_t{width} * 4;
  const std::size_t target_stride = std::size_t{target_width} * 4;

  // The source column of each output column, once for all rows; x * xstep
  // stays below 2^64: x < target_width <= 2^32 and xstep <= width * 2^32 / target_width.
  std::vector<std::uint32_t> columns(target_width);
  for (std::uint64_t x = 0; x < target_width; ++x) {
    columns[x] = static_cast<std::uint32_t>(std::min((x * xstep) >> 32, last_column));
  }
  const std::uint32_t* column = columns.data();
  std::uint8_t* dst = out.data();
  for (std::uint64_t y = 0; y < target_height; ++y, dst += target_stride) {
    const std::uint8_t* row = source.data() + std::min((y * ystep) >> 32, last_row) * source_stride;
    std::uint8_t* pixel = dst;
    std::uint64_t x = 0;
    for (; x + 1 < target_width; x += 2, pixel += 8) {
      std::memcpy(pixel, row + std::size_t{column[x]} * 4, 4);
      std::memcpy(pixel + 4, row + std::size_t{column[x + 1]} * 4, 4);
    }
    if (x < target_width) std::memcpy(pixel, row + std::size_t{column[x]} * 4, 4);
  }
  return out;
}

}  // namespace native_capture
