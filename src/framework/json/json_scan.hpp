#pragma once
// Scanning JSON text eight bytes at a time: most of a long string is ASCII
// that needs no escape, and testing it byte by byte is what makes a reader or
// a writer slow on large values.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace fw {

namespace json_scan_detail {

// The end of the run from `at` of bytes that a JSON string holds as they are:
// all but controls (below 0x20), '"' and '\\', and with `ascii_only` also all
// bytes of 0x80 and more.
template <bool ascii_only>
std::size_t unescaped_end(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_byte = [](std::uint64_t word, unsigned char byte) {
    const std::uint64_t match = word ^ (kOnes * byte);
    return (match - kOnes) & ~match & kHighs;
  };
  while (at + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    // A high bit set by the subtraction where a byte was below 0x20 (bytes of
    // 0x80 and more never set one), or in the byte itself where it is not
    // ASCII.
    std::uint64_t special =
        ((word - kOnes * 0x20) & ~word & kHighs) | has_byte(word, '"') | has_byte(word, '\\');
    if constexpr (ascii_only) special |= word & kHighs;
    if (special != 0) break;
    at += 8;
  }
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == '"' || byte == '\\' || (ascii_only && byte >= 0x80)) break;
    ++at;
  }
  return at;
}

}  // namespace json_scan_detail

// The end of the run of ASCII that a JSON string holds as it is (0x20..0x7f
// but '"' and '\\') starting at `at` in `text`.
inline std::size_t plain_ascii_end(std::string_view text, std::size_t at) {
  return json_scan_detail::unescaped_end<true>(text, at);
}

// The same over text already known to be valid UTF-8, whose bytes of 0x80 and
// more a JSON string holds as they are too.
inline std::size_t unescaped_utf8_end(std::string_view text, std::size_t at) {
  return json_scan_detail::unescaped_end<false>(text, at);
}

}  // namespace fw
