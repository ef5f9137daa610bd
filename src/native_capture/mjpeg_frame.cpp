/*
 * Turns a captured frame into JPEG bytes for the stream. Frames that are neither BGRA nor RGBA
 * pass through untouched; raw four-byte pixels are checked against the frame size and encoded.
 * MjpegEncoder returns a view into its encoder's output, and encode_mjpeg_frame copies that view
 * into a shared buffer.
 */
#include "native_capture/mjpeg_frame.hpp"

namespace native_capture {

std::expected<std::span<const std::uint8_t>, std::string> MjpegEncoder::encode(const CapturedFrame& frame,
                                                                               int quality) {
  const bool bgra = frame.content_type == kContentTypeBgra;
  const bool rgba = frame.content_type == kContentTypeRgba;
  if (!bgra && !rgba) {
    // A pass-through frame without bytes gives an empty span, not an error.
    if (!frame.bytes) return std::span<const std::uint8_t>();
    return std::span<const std::uint8_t>(*frame.bytes);
  }

  // 64-bit so the byte count cannot overflow; 1920 × 1080 needs 8'294'400 bytes.
  const std::uint64_t width = frame.width;
  const std::uint64_t height = frame.height;
  if (width == 0 || height == 0) return std::unexpected(std::string("frame without pixels"));
  // Both the declared length and the real buffer must hold four bytes per pixel.
  if (frame.byte_length < width * height * 4 || !frame.bytes || frame.bytes->size() < width * height * 4) {
    return std::unexpected(std::string("frame shorter than its size"));
  }
  platform::ImageView picture{frame.bytes->data(),
                              frame.bytes->size(),
                              frame.width,
                              frame.height,
                              std::size_t{frame.width} * 4,
                              bgra ? platform::PixelFormat::kBgra : platform::PixelFormat::kRgba};
  return encoder_.encode(picture, quality, DctMethod::kFast);
}

std::expected<FrameBytes, std::string> encode_mjpeg_frame(const CapturedFrame& frame, int quality) {
  const bool raw = frame.content_type == kContentTypeBgra || frame.content_type == kContentTypeRgba;
  // Non-raw frames share their buffer: no encoding and no copy.
  if (!raw) return frame.bytes;
  MjpegEncoder encoder;
  auto jpeg = encoder.encode(frame, quality);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  return std::make_shared<const PixelBytes>(pixel_bytes(*jpeg));
}

}  // namespace native_capture
