// Source ids as pages send them back: any text parses or is refused, and what
// parses formats back to an id that parses the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native_capture/capture_source_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto id = native_capture::parse_capture_source_id(text);
  if (!id) return 0;
  auto again =
      native_capture::parse_capture_source_id(native_capture::format_capture_source_id(id->kind, id->index));
  if (!again || again->kind != id->kind || again->index != id->index) std::abort();
  return 0;
}
