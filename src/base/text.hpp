#pragma once
// Small text helpers shared by every layer: Unicode white-space trimming on
// UTF-8, UTF-8/UTF-16 conversion, decoding of outside text (U+FFFD for what
// is not valid) and strict decimal parsing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Removes Unicode White_Space code points from both ends of a UTF-8 text.
// Invalid UTF-8 bytes are not white space and stop the trimming.
std::string_view trim(std::string_view text);

// True when the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// Decodes UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Encodes UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// Makes any byte string valid UTF-8, replacing each invalid sequence (each
// maximal subpart of one) by U+FFFD. Every text that comes from outside the
// program (window properties, process names, the clipboard) passes here.
std::string sanitize_utf8(std::string_view bytes);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Decodes ISO 8859-1 (every byte is the code point of its value) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// Parses an unsigned decimal number: an optional leading "+", then one or more
// ASCII digits and nothing else. Leading zeros are allowed. Returns nothing on
// any other form or on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// ASCII-only lower-casing (other bytes unchanged).
std::string ascii_lower(std::string_view text);

}  // namespace base
