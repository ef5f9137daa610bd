/*
 * Implements platform::CaptureFrame over a test's own byte vector, always reported as BGRA.
 * packed_buffer() returns those bytes, or returns the text in error as a failure once a test sets
 * it.
 */
#pragma once
// A delivered frame with scripted pixels.

#include <optional>
#include <string>
#include <vector>

#include "platform/continuous_capture/continuous_capture.hpp"

namespace capture_test {

class FakeFrame final : public platform::CaptureFrame {
 public:
  // The byte count is not checked against width and height, which lets a test deliver a short
  // buffer.
  FakeFrame(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  platform::PixelFormat pixel_format() const override { return platform::PixelFormat::kBgra; }
  std::expected<std::span<const std::uint8_t>, std::string> packed_buffer() override {
    if (error) return std::unexpected(*error);
    return std::span<const std::uint8_t>(pixels_);
  }

  std::optional<std::string> error;

 private:
  std::uint32_t width_, height_;
  std::vector<std::uint8_t> pixels_;
};

// Each pixel holds its own column and row (x low, x high, y low, y high).
inline std::vector<std::uint8_t> coordinate_pixels(std::uint32_t width, std::uint32_t height) {
  // Rows are packed, four bytes per pixel.
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &out[(std::size_t{y} * width + x) * 4];
      // Example: pixel (300, 2) holds 44, 1, 2, 0, since 300 is 1 * 256 + 44.
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(x >> 8);
      p[2] = static_cast<std::uint8_t>(y), p[3] = static_cast<std::uint8_t>(y >> 8);
    }
  }
  return out;
}

}  // namespace capture_test
