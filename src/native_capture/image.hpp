#pragma once
// Picture operations shared by the previews and the screenshot engine:
// target sizes, nearest-neighbour resizing and JPEG encoding.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture/screen_capture.hpp"

namespace native_capture {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// round(height * (target_width / width)) in single precision, halves away from
// zero, saturated to 32 bits and raised to at least 1.
std::uint32_t scaled_height(std::uint32_t width, std::uint32_t height, std::uint32_t target_width);

// The largest size of the same aspect ratio within box (double precision, each
// side rounded half away from zero, at least 1).
ImageSize fit_within(ImageSize image, ImageSize box);

// Nearest-neighbour resize to exactly `size`.
platform::RgbaImage resize_nearest(const platform::RgbaImage& image, ImageSize size);

// Encodes the RGBA picture as a baseline JPEG of its colour channels (alpha is
// dropped). The output buffer starts at `initial_capacity` bytes when given and
// is returned at its exact length. The error is the encoder's text.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(
    const platform::RgbaImage& image, int quality, std::optional<std::size_t> initial_capacity);

}  // namespace native_capture
