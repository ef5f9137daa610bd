#include "platform/screen_capture/x11_property_text.hpp"

#include <cstring>

#include "base/text.hpp"

namespace platform::x11 {

std::string property_text(PropertyEncoding encoding, std::string_view bytes) {
  switch (encoding) {
    case PropertyEncoding::kLatin1:
      return base::latin1_to_utf8(bytes);
    case PropertyEncoding::kCompoundText:
      // Compound text starts in ISO 8859-1 and only escape sequences switch
      // it to other character sets: without one it is plain Latin-1.
      if (bytes.find('\x1B') == std::string_view::npos) return base::latin1_to_utf8(bytes);
      return base::sanitize_utf8(bytes);
    case PropertyEncoding::kAsIs:
      break;
  }
  return std::string(bytes);
}

std::optional<std::string> wm_class_name(std::string_view bytes) {
  std::size_t end = bytes.find('\0');
  std::string_view instance = bytes.substr(0, end);
  std::string_view class_name;
  if (end != std::string_view::npos) {
    std::string_view rest = bytes.substr(end + 1);
    class_name = rest.substr(0, rest.find('\0'));
  }
  if (!class_name.empty()) return base::latin1_to_utf8(class_name);
  if (!instance.empty()) return base::latin1_to_utf8(instance);
  return std::nullopt;
}

std::optional<std::uint32_t> first_cardinal(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

std::string clipboard_text(bool latin1, std::string_view bytes) {
  return latin1 ? base::latin1_to_utf8(bytes) : base::sanitize_utf8(bytes);
}

}  // namespace platform::x11
