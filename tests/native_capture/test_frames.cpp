/*
 * Builds CapturedFrame values for the capture tests: a deterministic gradient-and-checkerboard raw
 * frame, a random-noise BGRA frame and a real JPEG frame, all filled in by frame_of. It also wraps
 * turbojpeg for decoding to packed RGB and for encoding packed RGB with 4:2:0 subsampling and the
 * fast DCT, and converts raw BGRA or RGBA frames back to RGB so tests can compare pixels.
 */
#include "test_frames.hpp"

#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace capture_test {

using native_capture::CapturedFrame;

namespace {

CapturedFrame frame_of(std::uint64_t sequence, std::uint32_t width, std::uint32_t height,
                       std::string_view content_type, native_capture::FrameBytes bytes,
                       native_capture::u128 captured_at, std::uint32_t fps) {
  CapturedFrame frame;
  frame.sequence = sequence;
  frame.width = width;
  frame.height = height;
  frame.captured_at = captured_at;
  frame.content_type = std::string(content_type);
  // byte_length is read before the buffer is moved into the frame; swapping these two lines would
  // dereference a moved-from pointer.
  frame.byte_length = bytes->size();
  frame.bytes = std::move(bytes);
  frame.capture_fps = fps;
  return frame;
}

}  // namespace

CapturedFrame raw_frame(std::uint64_t sequence, std::uint32_t width, std::uint32_t height,
                        std::string_view content_type) {
  auto bytes = std::make_shared<native_capture::PixelBytes>(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = bytes->data() + (static_cast<std::size_t>(y) * width + x) * 4;
      // Ramps 0 to 255 across the columns; a width of 1 divides by 1 to avoid dividing by zero.
      // For width 5, x = 2 gives 2*255/4 = 127.
      pixel[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      pixel[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      // A 16-pixel checkerboard: pixel (20, 3) gives 1 + 0 = 1, odd, so 230.
      pixel[2] = static_cast<std::uint8_t>((x / 16 + y / 16) % 2 ? 230 : 20);
      pixel[3] = 255;
    }
  }
  // Each helper uses its own fixed capture time and frame rate, so tests can tell which helper
  // made a frame.
  return frame_of(sequence, width, height, content_type, std::move(bytes), 1'760'000'000'123, 30);
}

CapturedFrame noisy_frame(std::uint64_t sequence, std::uint32_t width, std::uint32_t height,
                          std::uint32_t seed) {
  auto bytes = std::make_shared<native_capture::PixelBytes>(static_cast<std::size_t>(width) * height * 4);
  // A fixed seed makes the same picture every run.
  std::mt19937 random(seed);
  for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
    // The top byte is forced to 0xFF; memcpy stores it in host byte order, so on a little-endian
    // host it lands in each pixel's fourth byte.
    std::uint32_t value = random() | 0xFF000000u;
    std::memcpy(bytes->data() + i, &value, 4);
  }
  return frame_of(sequence, width, height, native_capture::kContentTypeBgra, std::move(bytes),
                  1'760'000'000'789, 60);
}

std::vector<std::uint8_t> rgb_of(const CapturedFrame& frame) {
  // Any content type other than the BGRA one is read in RGBA order.
  const bool bgra = frame.content_type == native_capture::kContentTypeBgra;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(frame.bytes->size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= frame.bytes->size(); i += 4) {
    const std::uint8_t* p = frame.bytes->data() + i;
    rgb.insert(rgb.end(), {bgra ? p[2] : p[0], p[1], bgra ? p[0] : p[2]});
  }
  return rgb;
}

CapturedFrame jpeg_frame(std::uint64_t sequence, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  // Values wrap at 256: byte 40 gets 280 - 256 = 24.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  auto jpeg = encode_rgb(rgb, static_cast<int>(width), static_cast<int>(height), 28);
  return frame_of(sequence, width, height, native_capture::kContentTypeJpeg,
                  std::make_shared<const native_capture::PixelBytes>(native_capture::pixel_bytes(jpeg)),
                  1'760'000'000'456, 8);
}

std::optional<DecodedJpeg> decode_jpeg(const std::uint8_t* data, std::size_t size) {
  tjhandle decoder = tjInitDecompress();
  if (decoder == nullptr) return std::nullopt;
  DecodedJpeg out;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decoder, data, static_cast<unsigned long>(size), &out.width, &out.height,
                          &subsampling, &colorspace) != 0) {
    tjDestroy(decoder);
    return std::nullopt;
  }
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // A pitch of 0 makes turbojpeg use width times 3 bytes per row.
  int rc = tjDecompress2(decoder, data, static_cast<unsigned long>(size), out.rgb.data(), out.width, 0,
                         out.height, TJPF_RGB, 0);
  tjDestroy(decoder);
  if (rc != 0) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> encode_rgb(const std::vector<std::uint8_t>& rgb, int width, int height,
                                     int quality) {
  tjhandle encoder = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // turbojpeg allocates the output buffer, which is copied into the vector and then freed with
  // tjFree.
  tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, quality,
              TJFLAG_FASTDCT);
  std::vector<std::uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(encoder);
  return jpeg;
}

}  // namespace capture_test
