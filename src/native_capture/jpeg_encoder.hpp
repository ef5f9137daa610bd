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

enum class DctMethod { kAccurate, kFast };

class JpegEncoder {
 public:
  JpegEncoder() = default;
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // A 4:2:0 baseline JPEG of the colour channels, read in place in the
  // picture's own format (the fourth byte is ignored). The error is the
  // encoder's text.
  std::expected<std::span<const std::uint8_t>, std::string> encode(const platform::ImageView& picture,
                                                                   int quality, DctMethod dct);

 private:
  void* handle_ = nullptr;
  unsigned char* buffer_ = nullptr;
  unsigned long capacity_ = 0;
};

}  // namespace native_capture
