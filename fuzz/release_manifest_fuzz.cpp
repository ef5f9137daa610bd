// Release manifests as an update server sends them, and their dates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/updater/release_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)fw::updater::parse_release_manifest(text);
  if (auto date = fw::updater::parse_release_date(text)) (void)fw::updater::format_release_date(*date);
  return 0;
}
