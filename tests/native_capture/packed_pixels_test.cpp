/*
 * Tests pack_pixels, which copies pixels from a strided 4-byte source into a tightly packed buffer
 * in BGRA or RGBA order, taking red, green and blue from the byte offsets in ChannelPositions and
 * writing 0xFF as alpha. padded_source builds a BGRX picture whose bytes encode each pixel's
 * coordinates, so a misplaced row or channel shows up as a wrong value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/continuous_capture/packed_pixels.hpp"

namespace {

using platform::ChannelPositions;
using platform::pack_pixels;
using platform::PixelFormat;

// Source pixels hold blue, green, red, padding in memory; rows carry `pad` extra bytes.
std::vector<std::uint8_t> padded_source(std::uint32_t width, std::uint32_t height, std::size_t pad) {
  // For width 37 and pad 12 the stride is 160 bytes.
  std::size_t stride = std::size_t{width} * 4 + pad;
  // The 0xEE filler stays in the row padding, so any padding byte copied into the output would
  // show up as a mismatch.
  std::vector<std::uint8_t> source(stride * height, 0xEE);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &source[y * stride + x * 4];
      p[0] = static_cast<std::uint8_t>(x);      // blue
      p[1] = static_cast<std::uint8_t>(y);      // green
      p[2] = static_cast<std::uint8_t>(x + y);  // red
      // The output must still carry 0xFF alpha whatever this byte holds.
      p[3] = 0;                                 // undefined in X11 images
    }
  }
  return source;
}

TEST(PackedPixels, PaddedRowsArePackedToBgraWithOpaqueAlpha) {
  const std::uint32_t width = 37, height = 301;
  auto source = padded_source(width, height, 12);
  std::vector<std::uint8_t> packed(std::size_t{width} * height * 4);
  pack_pixels(source.data(), width * 4 + 12, width, height, ChannelPositions{2, 1, 0}, PixelFormat::kBgra,
              packed.data());
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &packed[(std::size_t{y} * width + x) * 4];
      // Values wrap at 256 on both sides: for y = 300 both the packed byte and the expected one
      // are 44.
      ASSERT_EQ(p[0], static_cast<std::uint8_t>(x));
      ASSERT_EQ(p[1], static_cast<std::uint8_t>(y));
      ASSERT_EQ(p[2], static_cast<std::uint8_t>(x + y));
      ASSERT_EQ(p[3], 0xFF);
    }
  }
}

TEST(PackedPixels, RgbaSwapsRedAndBlueInPlace) {
  const std::uint32_t width = 5, height = 40;
  auto pixels = padded_source(width, height, 0);
  // Source and destination are the same buffer with no row padding, so packing must work in place.
  pack_pixels(pixels.data(), width * 4, width, height, ChannelPositions{2, 1, 0}, PixelFormat::kRgba,
              pixels.data());
  // Pixel (3, 7) holds blue 3, green 7 and red 10 in the source; RGBA order puts red first.
  const std::uint8_t* p = &pixels[(std::size_t{7} * width + 3) * 4];
  EXPECT_EQ(p[0], 10);  // red = x + y
  EXPECT_EQ(p[1], 7);
  EXPECT_EQ(p[2], 3);
  EXPECT_EQ(p[3], 0xFF);
}

TEST(PackedPixels, OtherChannelPositionsAreHonoured) {
  // A server that stores red first (RGBX in memory).
  std::vector<std::uint8_t> pixel = {10, 20, 30, 0};
  std::vector<std::uint8_t> out(4);
  // ChannelPositions lists the red, green and blue offsets; here red sits at byte 0, so BGRA
  // output reverses the first three bytes.
  pack_pixels(pixel.data(), 4, 1, 1, ChannelPositions{0, 1, 2}, PixelFormat::kBgra, out.data());
  EXPECT_EQ(out, (std::vector<std::uint8_t>{30, 20, 10, 0xFF}));
}

}  // namespace
