// Text from outside: UTF-8 sanitising, trimming, UTF-16 and decimal parsing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace {

bool valid_utf8(std::string_view text) {
  std::u16string wide = base::utf8_to_utf16(text);
  return base::utf16_to_utf8(wide) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string clean = base::sanitize_utf8(raw);
  // Sanitised text is valid UTF-8 and sanitising it again changes nothing.
  if (base::sanitize_utf8(clean) != clean) std::abort();
  if (!valid_utf8(clean)) std::abort();
  (void)base::trim(clean);
  (void)base::parse_u64(raw);
  (void)base::ascii_lower(raw);
  return 0;
}
