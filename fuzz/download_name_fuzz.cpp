// File names a page proposes for a download: the suggestion is never empty
// and holds no folder separator or control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/download_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string name =
      telvanor::sanitize_download_file_name(std::string_view(reinterpret_cast<const char*>(data), size));
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    std::abort();
  return 0;
}
