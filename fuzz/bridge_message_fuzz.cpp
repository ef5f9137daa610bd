// Calls as the bridge hands them over from a page.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/bridge/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fw::parse_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
