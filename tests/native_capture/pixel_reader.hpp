/*
 * Gives tests an Rgb colour with equality and printing, reads one from an ImageView at (x, y) by
 * flipping the byte order when the view is BGRA, and converts a whole Image between the two
 * channel orders by swapping bytes 0 and 2 of every pixel.
 */
#pragma once
// Reads a pixel's colour whatever the picture's pixel format.

#include <cstdint>
#include <ostream>

#include "platform/screen_capture/screen_capture.hpp"

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
  }
};

inline Rgb rgb_at(const platform::ImageView& image, std::uint32_t x, std::uint32_t y) {
  // Every pixel takes 4 bytes; stride is the row length in bytes, padding included.
  const std::uint8_t* p = image.data + y * image.stride + std::size_t{x} * 4;
  if (image.format == platform::PixelFormat::kBgra) return {p[2], p[1], p[0]};
  return {p[0], p[1], p[2]};
}

// The same picture with its channels in the other order.
inline platform::Image with_format(const platform::Image& image, platform::PixelFormat format) {
  // Returning the copy unchanged keeps the swap from turning the channels back.
  if (image.format == format) return image;
  platform::Image out = image;
  out.format = format;
  for (std::size_t i = 0; i + 4 <= out.pixels.size(); i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
  return out;
}
