#pragma once
// Frames and JPEG helpers shared by the capture tests.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "native_capture/latest_frame.hpp"

namespace capture_test {

// A raw frame whose pixel (x, y) has channels derived from x and y.
native_capture::CapturedFrame raw_frame(std::uint64_t sequence, std::uint32_t width, std::uint32_t height,
                                        std::string_view content_type = native_capture::kContentTypeBgra);

// A raw BGRA frame of random pixels: the JPEG of such a picture is far larger
// than a screen's.
native_capture::CapturedFrame noisy_frame(std::uint64_t sequence, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t seed);

// A small real JPEG file as the screenshot engine would publish it.
native_capture::CapturedFrame jpeg_frame(std::uint64_t sequence, std::uint32_t width, std::uint32_t height);

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};
std::optional<DecodedJpeg> decode_jpeg(const std::uint8_t* data, std::size_t size);

// The colour channels of a raw BGRA or RGBA frame as packed RGB.
std::vector<std::uint8_t> rgb_of(const native_capture::CapturedFrame& frame);

// Encodes packed RGB with the stream's encoder settings.
std::vector<std::uint8_t> encode_rgb(const std::vector<std::uint8_t>& rgb, int width, int height,
                                     int quality);

}  // namespace capture_test
