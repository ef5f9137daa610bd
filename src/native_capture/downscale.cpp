#include "native_capture/downscale.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace native_capture {
namespace {

// Every second pixel of `row` into `pixel`, `count` of them: the common 4K to
// 1080p case, eight output pixels from each 64 bytes read (two independent
// halves per step keep more loads in flight), then four. Aligned output goes
// past the cache: the frame is far larger than it and read later, elsewhere,
// and the stores then need not fetch the lines they overwrite first.
void take_even_pixels(const std::uint8_t* row, std::uint8_t* pixel, std::uint64_t count) {
  std::uint64_t x = 0;
#if defined(__SSE2__)
  const bool aligned = (reinterpret_cast<std::uintptr_t>(pixel) & 15) == 0;
  for (; x + 8 <= count; x += 8, row += 64, pixel += 32) {
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
    const __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32)));
    const __m128 d = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 48)));
    const __m128i first = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i second = _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)));
    if (aligned) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(pixel), first);
      _mm_stream_si128(reinterpret_cast<__m128i*>(pixel + 16), second);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 16), second);
    }
  }
  for (; x + 4 <= count; x += 4, row += 32, pixel += 16) {
    const __m128 low = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    const __m128 high = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    if (aligned) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(pixel), even);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), even);
    }
  }
#endif
  for (; x < count; ++x, row += 8, pixel += 4) std::memcpy(pixel, row, 4);
}

}  // namespace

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

  // Whole-number column steps of 1 and 2 need no column table: x * xstep >> 32
  // is then x or 2x, always inside the row.
  if (width == target_width || width == std::uint64_t{target_width} * 2) {
    std::uint8_t* dst = out.data();
    for (std::uint64_t y = 0; y < target_height; ++y, dst += target_stride) {
      const std::uint8_t* row = source.data() + std::min((y * ystep) >> 32, last_row) * source_stride;
      if (width == target_width) {
        std::memcpy(dst, row, target_stride);
      } else {
        take_even_pixels(row, dst, target_width);
      }
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed stores are seen by whoever reads the frame next
#endif
    return out;
  }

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
