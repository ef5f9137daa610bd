/*
 * Reads an encoded image file into memory after checking that it is a regular file of at most
 * kMaxImageFileSize. It also words the error for oversized images that the decoders share.
 */
#include "framework/plugins/image_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fw {

std::string image_too_large_error() {
  return "the image is larger than " + std::to_string(kMaxImageSide) + " pixels on a side";
}

OpResult<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
  std::error_code failure;
  // The non-throwing overloads turn a missing path or denied access into an error message.
  const auto status = std::filesystem::status(path, failure);
  if (failure) return std::unexpected("cannot read " + path + ": " + failure.message());
  if (!std::filesystem::is_regular_file(status))
    return std::unexpected("cannot read " + path + ": not a file");
  const auto size = std::filesystem::file_size(path, failure);
  if (failure) return std::unexpected("cannot read " + path + ": " + failure.message());
  if (size > kMaxImageFileSize)
    return std::unexpected("cannot read " + path + ": the file is too large for an image");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  // The buffer is sized from the status check, so the size cap above also bounds this allocation.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The file may have shrunk since its size was read; keep what is there.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // Only a hard stream error fails here; a short read does not.
  if (in.bad()) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  return bytes;
}

}  // namespace fw
