#include "native_capture/image.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace native_capture {
namespace {

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// One compressor per thread: creating it costs more than a small preview.
tjhandle thread_compressor() {
  thread_local TjHandle handle{tjInitCompress()};
  return handle.get();
}

struct TjBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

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
  if (image.width > INT32_MAX / 4 || image.height > INT32_MAX) {
    return std::unexpected(std::string("image trop grande"));
  }
  tjhandle handle = thread_compressor();
  if (handle == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  if (initial_capacity) {
    buffer = tjAlloc(static_cast<int>(std::min<std::size_t>(*initial_capacity, INT32_MAX)));
    if (buffer != nullptr) length = static_cast<unsigned long>(*initial_capacity);
  }
  // The RGBX source format makes the encoder read the colour channels and skip alpha.
  int rc =
      tjCompress2(handle, image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.width) * 4,
                  static_cast<int>(image.height), TJPF_RGBX, &buffer, &length, TJSAMP_420, quality, 0);
  std::unique_ptr<unsigned char, TjBufferDeleter> owned(buffer);
  if (rc != 0) return std::unexpected(std::string(tjGetErrorStr2(handle)));
  return std::vector<std::uint8_t>(buffer, buffer + length);
}

}  // namespace native_capture
