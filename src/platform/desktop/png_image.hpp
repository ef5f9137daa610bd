#pragma once
// PNG files of RGBA pixels, for the icons that the desktop reads from disk.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct IconPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom
};

// The image centred on a transparent square of its longer side: icon themes
// file icons by square sizes.
IconPixels centred_on_square(const IconPixels& image);

// The PNG file of the image; nothing when its size and pixels disagree.
std::optional<std::string> encode_png(const IconPixels& image);

}  // namespace platform
