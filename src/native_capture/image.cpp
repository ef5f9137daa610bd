/*
 * Sizing helpers, a nearest-neighbour resize and JPEG encoding through a JpegEncoder kept per
 * thread. encode_jpeg copies the encoder's span into a vector because that buffer is overwritten
 * by the thread's next encoding.
 */
#include "native_capture/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "native_capture/jpeg_encoder.hpp"

namespace native_capture {
namespace {

// One encoder per thread, reused from picture to picture.
JpegEncoder& thread_encoder() {
  // Each thread gets its own compressor and buffer, so threads never share them.
  thread_local JpegEncoder encoder;
  return encoder;
}

std::uint32_t round_to_u32(double value) {
  double rounded = std::round(value);
  // The negated test also catches NaN, and any value below 1, e.g. 0.4, becomes 1.
  if (!(rounded >= 1.0)) return 1;
  if (rounded >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width) {
  // A width of 0 is treated as 1. Example: 1920×1080 to a target width of 640 gives a ratio of
  // 0.3333 and a height of 360.
  float ratio = static_cast<float>(target_width) / static_cast<float>(std::max<std::uint32_t>(width, 1));
  float rounded = std::round(static_cast<float>(height) * ratio);
  std::uint32_t result;
  if (!(rounded > 0.0f)) {
    result = 0;
  } else if (rounded > 4294967040.0f) {
    result = UINT32_MAX;
  } else {
    result = static_cast<std::uint32_t>(rounded);
  }
  return std::max<std::uint32_t>(result, 1);
}

ImageSize fit_within(ImageSize image, ImageSize box) {
  double w = std::max<std::uint32_t>(image.width, 1);
  double h = std::max<std::uint32_t>(image.height, 1);
  // The smaller ratio keeps both sides inside the box. Example: 1920×1080 in 800×800 gives
  // min(0.4167, 0.7407) and so 800×450.
  double scale = std::min(box.width / w, box.height / h);
  return {round_to_u32(w * scale), round_to_u32(h * scale)};
}

platform::Image resize_nearest(const platform::ImageView& image, ImageSize size) {
  platform::Image out;
  out.width = size.width;
  out.height = size.height;
  out.format = image.format;
  out.pixels.resize(std::size_t{size.width} * size.height * 4);
  // An incomplete source yields a buffer of the right size into which no pixel is copied.
  if (!image.complete()) return out;
  // Sample at the centre of each output pixel; columns are computed once.
  std::vector<std::uint32_t> columns(size.width);
  for (std::uint32_t x = 0; x < size.width; ++x) {
    // Centre sampling maps output column x to source column (2x+1)·W/(2·w). Example: a width of 4
    // down to 2 picks columns 1 and 3. The result is stored as a byte offset of 4 per pixel.
    std::uint64_t source = (2 * std::uint64_t{x} + 1) * image.width / (2 * std::uint64_t{size.width});
    columns[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(source, image.width - 1) * 4);
  }
  std::uint8_t* dst = out.pixels.data();
  for (std::uint32_t y = 0; y < size.height; ++y) {
    std::uint64_t source_row = (2 * std::uint64_t{y} + 1) * image.height / (2 * std::uint64_t{size.height});
    source_row = std::min<std::uint64_t>(source_row, image.height - 1);
    // Rows are addressed by stride, so padded source rows are skipped correctly.
    const std::uint8_t* row = image.data + source_row * image.stride;
    for (std::uint32_t column : columns) {
      std::memcpy(dst, row + column, 4);
      dst += 4;
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const platform::ImageView& image,
                                                                  int quality) {
  auto jpeg = thread_encoder().encode(image, quality, DctMethod::kAccurate);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  return std::vector<std::uint8_t>(jpeg->begin(), jpeg->end());
}

}  // namespace native_capture
