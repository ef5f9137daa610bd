// Window properties and clipboard texts that other programs write: titles in
// each encoding, WM_CLASS, _NET_WM_PID and the clipboard's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "platform/screen_capture/x11_property_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::x11::PropertyEncoding;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!base::is_valid_utf8(platform::x11::property_text(PropertyEncoding::kLatin1, bytes))) std::abort();
  if (!base::is_valid_utf8(platform::x11::property_text(PropertyEncoding::kCompoundText, bytes)))
    std::abort();
  if (platform::x11::property_text(PropertyEncoding::kAsIs, bytes) != bytes) std::abort();
  if (auto name = platform::x11::wm_class_name(bytes);
      name && (name->empty() || !base::is_valid_utf8(*name))) {
    std::abort();
  }
  if (platform::x11::first_cardinal(bytes).has_value() != (size >= 4)) std::abort();
  if (!base::is_valid_utf8(platform::x11::clipboard_text(true, bytes))) std::abort();
  if (!base::is_valid_utf8(platform::x11::clipboard_text(false, bytes))) std::abort();
  return 0;
}
