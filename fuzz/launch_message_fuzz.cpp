// What a second launch (or anything of this user on the instance socket) sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/single_instance/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fw::parse_launch_message(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
