#include "platform/continuous_capture/packed_pixels.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>

namespace platform {
namespace {

// Rows per task: enough work per task to amortise scheduling on small frames.
constexpr std::uint32_t kRowGrain = 16;

// The TBB runtime is not built for ThreadSanitizer, which then cannot see the
// scheduler's synchronisation and reports its own bookkeeping as races. Thread
// sanitizer builds pack the rows on the calling thread.
#if defined(__SANITIZE_THREAD__)
constexpr bool kParallelRows = false;
#else
constexpr bool kParallelRows = true;
#endif

void pack_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint8_t first,
              std::uint8_t second, std::uint8_t third, bool bgra_identity) {
  if (bgra_identity) {
    if (src != dst) std::memcpy(dst, src, std::size_t{width} * 4);
    for (std::uint32_t x = 0; x < width; ++x) dst[x * 4 + 3] = 0xFF;
    return;
  }
  for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
    std::uint8_t a = src[first], b = src[second], c = src[third];
    dst[0] = a, dst[1] = b, dst[2] = c, dst[3] = 0xFF;
  }
}

}  // namespace

void pack_pixels(const std::uint8_t* source, std::size_t stride, std::uint32_t width, std::uint32_t height,
                 ChannelPositions channels, PixelFormat format, std::uint8_t* target) {
  const bool bgra = format == PixelFormat::kBgra;
  const std::uint8_t first = bgra ? channels.blue : channels.red;
  const std::uint8_t third = bgra ? channels.red : channels.blue;
  const bool identity = first == 0 && channels.green == 1 && third == 2;
  const std::size_t packed_stride = std::size_t{width} * 4;
  auto pack_rows = [&](const tbb::blocked_range<std::uint32_t>& rows) {
    for (std::uint32_t y = rows.begin(); y != rows.end(); ++y) {
      pack_row(source + y * stride, target + y * packed_stride, width, first, channels.green, third,
               identity);
    }
  };
  tbb::blocked_range<std::uint32_t> all_rows(0, height, kRowGrain);
  if constexpr (kParallelRows) {
    tbb::parallel_for(all_rows, pack_rows);
  } else {
    pack_rows(all_rows);
  }
}

}  // namespace platform
