#pragma once
// The JPEG form of a captured frame for the multipart stream: raw pixels are
// encoded, frames that already are JPEG pass through without a copy.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "native_capture/jpeg_encoder.hpp"
#include "native_capture/latest_frame.hpp"

namespace native_capture {

inline constexpr int kStreamJpegQuality = 52;

// One per stream: the encoder and its output buffer are reused from part to part.
class MjpegEncoder {
 public:
  // The frame's own bytes for a JPEG frame; otherwise the encoding of its
  // pixels, read in place from the frame's buffer and valid until the next call.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const CapturedFrame& frame, int quality);

 private:
  JpegEncoder encoder_;
};

// The same as a buffer of its own.
std::expected<FrameBytes, std::string> encode_mjpeg_frame(const CapturedFrame& frame, int quality);

}  // namespace native_capture
