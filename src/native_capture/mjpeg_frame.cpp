#include "native_capture/mjpeg_frame.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace native_capture {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct BufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::expected<FrameBytes, std::string> encode_mjpeg_frame(const CapturedFrame& frame, int quality) {
  bool bgra = frame.content_type == kContentTypeBgra;
  bool rgba = frame.content_type == kContentTypeRgba;
  if (!bgra && !rgba) return frame.bytes;

  const std::uint64_t width = frame.width;
  const std::uint64_t height = frame.height;
  if (width == 0 || height == 0) return std::unexpected(std::string("frame without pixels"));
  if (frame.byte_length < width * height * 4 || !frame.bytes || frame.bytes->size() < width * height * 4) {
    return std::unexpected(std::string("frame shorter than its size"));
  }

  std::unique_ptr<void, HandleCloser> encoder(tjInitCompress());
  if (!encoder) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));

  // The encoder reads the 4-byte pixels in place and drops alpha itself: the
  // same picture as an RGB copy, without making that copy.
  unsigned long capacity = std::max<unsigned long>(width * height / 12, 32'768);
  std::unique_ptr<unsigned char, BufferFree> buffer(tjAlloc(static_cast<int>(capacity)));
  if (!buffer) return std::unexpected(std::string("out of memory"));
  unsigned char* out = buffer.release();
  unsigned long size = capacity;
  int rc =
      tjCompress2(encoder.get(), frame.bytes->data(), static_cast<int>(width), 0, static_cast<int>(height),
                  bgra ? TJPF_BGRX : TJPF_RGBX, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
  buffer.reset(out);  // the encoder may have grown the buffer
  if (rc != 0) return std::unexpected(std::string(tjGetErrorStr2(encoder.get())));
  return std::make_shared<const std::vector<std::uint8_t>>(buffer.get(), buffer.get() + size);
}

}  // namespace native_capture
