/*
 * Builds UTF-8 helpers on one decoder, decode_at, which returns a code point or kInvalid together
 * with the number of bytes consumed. Trimming, UTF-16 conversion, sanitizing and validation all
 * walk the text with it, so they agree on what is valid and on how many bytes one invalid sequence
 * covers. append_utf8 is the matching encoder. parse_u64 and ascii_lower work byte by byte without
 * decoding.
 */
#include "base/text.hpp"

namespace base {
namespace {

// Lies above every Unicode code point, so it cannot be confused with a decoded value.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 code point starting at text[pos]; sets `length` to the
// number of bytes consumed. An invalid sequence consumes its maximal subpart
// (the longest prefix that could have begun a valid sequence, at least one
// byte), so that each invalid sequence stands for one replacement character,
// as browsers count them.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  length = 1;
  // ASCII takes one byte.
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  char32_t cp = 0;
  // The allowed range of the second byte excludes overlong forms, surrogates
  // and code points beyond U+10FFFF before they are read in full.
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only start overlong forms; these, lone continuation bytes 80..BF and F5..FF
  // all reach the else branch and consume one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    // E0 needs a second byte of at least A0 (no overlong forms), and ED one of at most 9F (no
    // surrogates D800..DFFF).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    // F0 needs at least 90 (no overlong forms), and F4 at most 8F (nothing above U+10FFFF).
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A sequence cut short by the end of the text counts as one invalid sequence: "\xE2\x82" at
    // the end gives length 2.
    if (pos + i >= text.size()) {
      length = i;
      return kInvalid;
    }
    unsigned char next = byte(pos + i);
    // The bad byte is not consumed: "\xE0\x80" gives length 1, and the 0x80 is then decoded on its
    // own as another invalid sequence.
    if (next < low || next > high) {
      length = i;
      return kInvalid;
    }
    // Only the second byte has a narrowed range; every later byte is a plain continuation.
    low = 0x80, high = 0xBF;
    cp = (cp << 6) | (next & 0x3F);
  }
  length = need + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    char32_t cp = decode_at(text, begin, length);
    if (cp == kInvalid || !is_unicode_white_space(cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // Walks back over at most three continuation bytes and never past begin.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    std::size_t length = 0;
    char32_t cp = decode_at(text, start, length);
    // A stray continuation byte or an invalid tail makes the decoded length miss end, which stops
    // the trimming as for any non-space.
    if (cp == kInvalid || start + length != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes, so this one allocation is enough.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    char32_t cp = decode_at(text, pos, length);
    pos += length;
    if (cp == kInvalid) cp = 0xFFFD;
    // For U+1F600 the remainder 0xF600 gives the pair D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // Only a high surrogate followed by a low one forms a pair; any other surrogate becomes
    // U+FFFD, and the unit after it is read on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t length = 0;
    char32_t cp = decode_at(bytes, pos, length);
    if (cp == kInvalid) {
      append_utf8(out, 0xFFFD);
    } else {
      // Valid sequences are copied byte for byte.
      out.append(bytes.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Bytes 0x80..0xFF become two bytes, so 0xE9 gives C3 A9.
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t length = 0;
    if (decode_at(bytes, pos, length) == kInvalid) return false;
    pos += length;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // A lone "+" is left empty and rejected; '-' fails the digit check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying: with value 1844674407370955161, digit 5 gives UINT64_MAX, while
    // digit 6 exceeds (UINT64_MAX - 6) / 10 and returns nothing.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace base
