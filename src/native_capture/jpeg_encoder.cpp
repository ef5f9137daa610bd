/*
 * Wraps a TurboJPEG compressor, created on the first encode, and one output buffer sized by
 * tjBufSize for 4:2:0. The buffer grows only when a picture's worst case exceeds it, and the
 * destructor frees both. encode checks that the sizes fit in int, then compresses into that
 * buffer. The span it returns stays valid until the next encode or destruction.
 */
#include "native_capture/jpeg_encoder.hpp"

#include <turbojpeg.h>

#include <climits>

namespace native_capture {

JpegEncoder::~JpegEncoder() {
  if (buffer_ != nullptr) tjFree(buffer_);
  if (handle_ != nullptr) tjDestroy(handle_);
}

std::expected<std::span<const std::uint8_t>, std::string> JpegEncoder::encode(
    const platform::ImageView& picture, int quality, DctMethod dct) {
  if (picture.width == 0 || picture.height == 0) return std::unexpected(std::string("image vide"));
  if (!picture.complete()) return std::unexpected(std::string("tampon d’image trop court"));
  // A row of width·4 bytes must fit in int, because TurboJPEG takes int sizes.
  if (picture.width > INT_MAX / 4 || picture.height > INT_MAX || picture.stride > INT_MAX) {
    return std::unexpected(std::string("image trop grande"));
  }
  if (handle_ == nullptr) handle_ = tjInitCompress();
  // With no handle the error text is the library's global one; the handle stays null, so the next
  // call tries to create it again.
  if (handle_ == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));

  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  unsigned long worst_case = tjBufSize(width, height, TJSAMP_420);
  // (unsigned long)-1 is tjBufSize's error value.
  if (worst_case == static_cast<unsigned long>(-1) || worst_case > INT_MAX) {
    return std::unexpected(std::string("image trop grande"));
  }
  if (worst_case > capacity_) {
    if (buffer_ != nullptr) tjFree(buffer_);
    buffer_ = tjAlloc(static_cast<int>(worst_case));
    // After a failed allocation the capacity is reset to 0, so no later call writes into a null
    // buffer.
    capacity_ = buffer_ != nullptr ? worst_case : 0;
    if (buffer_ == nullptr) return std::unexpected(std::string("mémoire insuffisante pour l’encodage"));
  }

  // The X formats make the encoder read the colour channels in place and skip
  // the fourth byte: no converted copy of the picture is made.
  const int format = picture.format == platform::PixelFormat::kBgra ? TJPF_BGRX : TJPF_RGBX;
  // The buffer already holds the worst case, so NOREALLOC keeps TurboJPEG writing into it instead
  // of replacing it.
  const int flags = TJFLAG_NOREALLOC | (dct == DctMethod::kFast ? TJFLAG_FASTDCT : 0);
  unsigned char* out = buffer_;
  // Passed in as the buffer's capacity; TurboJPEG replaces it with the number of bytes written.
  unsigned long length = capacity_;
  if (tjCompress2(handle_, picture.data, width, static_cast<int>(picture.stride), height, format, &out,
                  &length, TJSAMP_420, quality, flags) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(handle_)));
  }
  return std::span<const std::uint8_t>(buffer_, length);
}

}  // namespace native_capture
