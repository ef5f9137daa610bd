#pragma once
// Share-picker previews: "data:image/jpeg;base64," and a small JPEG.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/screen_capture/screen_capture.hpp"

namespace native_capture {

// Shrinks the image to max_width (when given, non-zero and narrower than the
// image), drops alpha and encodes at quality 45.
std::expected<std::string, std::string> encode_share_thumbnail(const platform::ImageView& image,
                                                               std::optional<std::uint32_t> max_width);

}  // namespace native_capture
