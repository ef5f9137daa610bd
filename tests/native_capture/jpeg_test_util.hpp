/*
 * Turns JPEG bytes, raw or wrapped in a base64 JPEG data URL, into a width, height and packed RGB
 * buffer with turbojpeg, and gives tests per-channel means and per-pixel access to the result.
 * decode_data_url strips the prefix, decodes the base64 and hands the bytes to decode_jpeg, and
 * any failure along the way yields nullopt.
 */
#pragma once
// Decodes JPEG bytes and data URLs in tests.

#include <turbojpeg.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/base64.hpp"

namespace capture_test {

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Mean of each channel over the picture.
  double mean(int channel) const {
    double sum = 0;
    // Starts at the channel's offset and steps one pixel (3 bytes) at a time; with rgb
    // {10,20,30,50,60,70}, mean(0) is (10+50)/2 = 30.
    for (std::size_t i = static_cast<std::size_t>(channel); i < rgb.size(); i += 3) sum += rgb[i];
    return rgb.empty() ? 0 : sum / static_cast<double>(rgb.size() / 3);
  }
  // Row-major with 3 bytes per pixel: for width 4, pixel(1, 2) starts at byte (2*4+1)*3 = 27.
  const std::uint8_t* pixel(int x, int y) const {
    return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  }
};

inline std::optional<DecodedJpeg> decode_jpeg(std::span<const std::uint8_t> jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  DecodedJpeg out;
  int subsampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling,
                                &colorspace) == 0;
  if (ok) {
    // Sized from the header so the decoder writes exactly width*3 bytes per row, matching the
    // pitch passed next.
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    ok = tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, out.width * 3, out.height,
                       TJPF_RGB, 0) == 0;
  }
  // The handle is destroyed on both the success and the failure path.
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return out;
}

inline std::optional<DecodedJpeg> decode_data_url(std::string_view url) {
  constexpr std::string_view prefix = "data:image/jpeg;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto bytes = base::base64_decode(url.substr(prefix.size()));
  if (!bytes) return std::nullopt;
  return decode_jpeg(*bytes);
}

}  // namespace capture_test
