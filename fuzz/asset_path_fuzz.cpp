// Request paths under the application origin, against the embedded web build.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/embedded_assets.hpp"
#include "framework/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fw::AssetResolver resolver(config::embedded_asset_table());
  std::string_view path(reinterpret_cast<const char*>(data), size);
  (void)fw::percent_decode(path);
  (void)fw::mime_type_for(path);
  (void)resolver.resolve(path);
  return 0;
}
