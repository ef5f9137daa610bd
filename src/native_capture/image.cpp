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
  thread_local JpegEncoder encoder;
  return encoder;
}

std::uint32_t round_to_u32(double value) {
  double rounded = std::round(value);
  if (!(rounded >= 1.0)) return 1;
  if (rounded >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(rounded);
}

}  // namespace

std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width) {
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
  double scale = std::min(box.width / w, box.height / h);
  return {round_to_u32(w * scale), round_to_u32(h * scale)};
}

platform::RgbaImage resize_nearest(const platform::RgbaImage& image, ImageSize size) {
  platform::RgbaImage out;
  out.width = size.width;
  out.height = size.height;
  out.rgba.resize(std::size_t{size.width} * size.height * 4);
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() < std::size_t{image.width} * image.height * 4) {
    return out;
  }
  // Sample at the centre of each output pixel; columns are computed once.
  std::vector<std::uint32_t> columns(size.width);
  for (std::uint32_t x = 0; x < size.width; ++x) {
    std::uint64_t source = (2 * std::uint64_t{x} + 1) * image.width / (2 * std::uint64_t{size.width});
    columns[x] = static_cast<std::uint32_t>(std::min<std::uint64_t>(source, image.width - 1));
  }
  const std::uint8_t* in = image.rgba.data();
  std::uint8_t* dst = out.rgba.data();
  for (std::uint32_t y = 0; y < size.height; ++y) {
    std::uint64_t source_row = (2 * std::uint64_t{y} + 1) * image.height / (2 * std::uint64_t{size.height});
    source_row = std::min<std::uint64_t>(source_row, image.height - 1);
    const std::uint8_t* row = in + source_row * image.width * 4;
    for (std::uint32_t x = 0; x < size.width; ++x, dst += 4)
      std::memcpy(dst, row + std::size_t{columns[x]} * 4, 4);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(
    const platform::RgbaImage& image, int quality, std::optional<std::size_t> initial_capacity) {
  if (image.width == 0 || image.height == 0) return std::unexpected(std::string("image vide"));
  if (image.rgba.size() < std::size_t{image.width} * image.height * 4) {
    return std::unexpected(std::string("tampon d’image trop court"));
  }
  PixelView picture{image.rgba.data(), image.width, image.height, std::size_t{image.width} * 4,
                    platform::PixelFormat::kRgba};
  auto jpeg = thread_encoder().encode(picture, quality, DctMethod::kAccurate);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  const std::size_t length = jpeg->size();
  std::vector<std::uint8_t> out;
  out.reserve(std::max<std::size_t>(initial_capacity.value_or(0), length));
  out.assign(jpeg->begin(), jpeg->end());
  out.shrink_to_fit();
  return out;
}

}  // namespace native_capture
