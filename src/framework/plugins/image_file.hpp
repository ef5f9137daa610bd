#pragma once
// The limits every image decoder of the desktop applies, and the reading of an
// image file within them.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/backend.hpp"

namespace fw {

// Largest side accepted from an encoded image, checked before its pixels are decoded.
inline constexpr int kMaxImageSide = 16384;
// Encoded files larger than this are not read: no icon or picture needs it.
inline constexpr std::uintmax_t kMaxImageFileSize = 64u * 1024 * 1024;

// The text of the error for an image whose header claims more than kMaxImageSide.
std::string image_too_large_error();

// The bytes of an ordinary file of at most kMaxImageFileSize: a device or a
// fifo would never end.
OpResult<std::vector<std::uint8_t>> read_image_file(const std::string& path);

}  // namespace fw
