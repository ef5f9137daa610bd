// The save dialog's suggested name, made from a name the web interface sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "main/downloads/download_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string name = telvanor::sanitize_download_file_name(raw);
  // Never empty, valid UTF-8, no white space at its ends, and none of the
  // replaced characters left.
  if (name.empty() || base::sanitize_utf8(name) != name || base::trim(name) != name) std::abort();
  for (char16_t unit : base::utf8_to_utf16(name)) {
    if (unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F)) std::abort();
    if (std::u16string_view(u"\"*/:<>?\\|").find(unit) != std::u16string_view::npos) std::abort();
  }
  return 0;
}
