/*
 * Quotes arbitrary bytes as a double-quoted JavaScript string literal and swaps the fixed origin
 * literal in a script for a quoted page origin. The second function relies on the first, so the
 * origin it inserts can hold any characters.
 */
#include "framework/js_literal.hpp"

#include <cstdio>

namespace fw {

std::string js_string_literal(std::string_view text) {
  std::string out;
  // Room for the text, one escape in eight bytes and the two quotes: 80 bytes reserve 92.
  out.reserve(text.size() + text.size() / 8 + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
      continue;
    }
    // U+2028 and U+2029 end a line in older script grammars.
    if (byte == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes already written as the escape.
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(byte));
  }
  out.push_back('"');
  return out;
}

std::string with_page_origin(std::string script, std::string_view page_origin) {
  const std::string_view placeholder = "\"app://localhost\"";
  std::size_t at = script.find(placeholder);
  if (at != std::string::npos) script.replace(at, placeholder.size(), js_string_literal(page_origin));
  return script;
}

}  // namespace fw
