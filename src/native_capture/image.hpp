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

// Nearest-neighbour resize to exactly `size`; the pixel format is kept.
platform::Image resize_nearest(const platform::ImageView& image, ImageSize size);

// Encodes the picture as a baseline JPEG of its colour channels, read in its
// own pixel format (alpha is dropped), into a buffer of its exact length.
// The error is the encoder's text.
std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const platform::ImageView& image,
                                                                  int quality);

}  // namespace native_capture
