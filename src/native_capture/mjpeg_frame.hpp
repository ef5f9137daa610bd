#pragma once
// The JPEG form of a captured frame for the multipart stream: raw pixels are
// encoded, frames that already are JPEG pass through without a copy.

#include <expected>
#include <string>

#include "native_capture/latest_frame.hpp"

namespace native_capture {

inline constexpr int kStreamJpegQuality = 52;

std::expected<FrameBytes, std::string> encode_mjpeg_frame(const CapturedFrame& frame, int quality);

}  // namespace native_capture
