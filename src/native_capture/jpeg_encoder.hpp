#pragma once
// One TurboJPEG compressor with one reused output buffer, sized for the worst
// case of each picture so that the encoder never reallocates it. The bytes of
// an encoding stay valid until the next one.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/screen_capture/screen_capture.hpp"

namespace native_capture {

// A picture of 4-byte pixels; the fourth byte is ignored.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  platform::PixelFormat format = platform::PixelFormat::kRgba;
};

enum class DctMethod { kAccurate, kFast };

class JpegEncoder {
 public:
  JpegEncoder() = default;
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // A 4:2:0 baseline JPEG of the colour channels. The error is the encoder's text.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const PixelView& picture, int quality,
                                                                   DctMethod dct);

 private:
  void* handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace native_capture
