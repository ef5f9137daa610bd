/*
 * Encodes bytes as padded standard base64 and decodes it back. base64_encode_into sizes the output
 * once and, when the CPU has SSSE3, lets the block encoder take 12-byte blocks. The scalar
 * pair-table loop then takes the remaining whole 3-byte groups, and the last 1 or 2 bytes are
 * written with '=' padding at the end. Decoding reads 4 characters at a time and rejects the whole
 * input on a bad length, character or padding position.
 */
#include "base/base64.hpp"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TELVANOR_BASE64_SSSE3 1
#endif

namespace base {
namespace {

// The character for a 6-bit value is at that position in this string, so 0 is 'A' and 63 is '/'.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per table entry: 12 input bits at a time halves the
// lookups of the hot loop compared with one character per 6 bits.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  // Entry i holds the characters for the two 6-bit halves of i: for i = 1238 (0x4D6) that is
  // kAlphabet[19] 'T' and kAlphabet[22] 'W', the first two characters of "Man" -> "TWFu".
  constexpr PairTable() {
    for (unsigned i = 0; i < 4096; ++i) {
      auto hi = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]));
      auto lo = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[i & 63]));
      pairs[i] = static_cast<std::uint16_t>(hi | (lo << 8));  // little-endian byte order in memory
    }
  }
};
// Being constexpr, the table is built at compile time and is ready before any encode call.
constexpr PairTable kPairs;

// The inverse of kAlphabet; every other character gives -1, including '=', which the decoder
// handles before it calls here.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Whole 3-byte groups of in[0, n) into dst; returns the bytes consumed.
std::size_t encode_groups_scalar(const std::uint8_t* in, std::size_t n, char* dst) {
  std::size_t i = 0;
  // Stops before the last n % 3 bytes, which the caller pads itself.
  for (; i + 3 <= n; i += 3, dst += 4) {
    // For "Man" the triple is 0x4D616E: its top 12 bits 0x4D6 give "TW", its low 12 bits 0x16E
    // (366) give "Fu".
    std::uint32_t triple = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::uint16_t first = kPairs.pairs[triple >> 12];
    std::uint16_t second = kPairs.pairs[triple & 0xFFF];
    dst[0] = static_cast<char>(first & 0xFF);
    dst[1] = static_cast<char>(first >> 8);
    dst[2] = static_cast<char>(second & 0xFF);
    dst[3] = static_cast<char>(second >> 8);
  }
  return i;
}

#ifdef TELVANOR_BASE64_SSSE3
// 12 input bytes to 16 characters per step with byte shuffles: the 6-bit
// fields are moved into place by two multiplies, then mapped to the alphabet
// by adding a per-range offset looked up with one more shuffle. Reads 16
// bytes per step, so it stops 4 bytes early and leaves the rest to the
// scalar loop.
__attribute__((target("ssse3"))) std::size_t encode_blocks_ssse3(const std::uint8_t* in, std::size_t n,
                                                                 char* dst) {
  // Gives each 32-bit lane one 3-byte group in the order b1, b0, b2, b1, so the four 6-bit fields
  // can be isolated with 16-bit masks and multiplies.
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i high_mask = _mm_set1_epi32(0x0fc0fc00);
  const __m128i high_shift = _mm_set1_epi32(0x04000040);
  const __m128i low_mask = _mm_set1_epi32(0x003f03f0);
  const __m128i low_shift = _mm_set1_epi32(0x01000010);
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  // The 16-byte load uses only 12 bytes; requiring 16 keeps every load inside the input.
  for (; i + 16 <= n; i += 12, dst += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    bytes = _mm_shuffle_epi8(bytes, spread);
    __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, high_mask), high_shift);
    __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, low_mask), low_shift);
    // Each byte of indices now holds one 6-bit value, 0..63.
    __m128i indices = _mm_or_si128(high, low);
    // 0..25 -> 13 ('A'), 26..51 -> 0 ('a' - 26), 52..61 -> 1..10, 62 -> 11, 63 -> 12.
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    // A signed compare is enough because every index is 0..63.
    __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    // Worked cases: index 30 has range 0, so 30 + ('a' - 26) = 'e'; index 55 has range 4, so 55 +
    // ('0' - 52) = '3'.
    __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(offsets, range), indices);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), chars);
  }
  // Always a multiple of 12, so the caller's i / 3 * 4 is exactly the number of characters
  // written.
  return i;
}

bool has_ssse3() {
  // A function-local static, so the CPU is queried once, on the first call, with thread-safe
  // initialization.
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}
#endif

}  // namespace

std::size_t base64_encoded_size(std::size_t byte_count) {
  // Rounds up to whole groups: 4 bytes give 8 characters and 0 bytes give 0.
  return (byte_count + 2) / 3 * 4;
}

void base64_encode_into(std::span<const std::uint8_t> bytes, std::string& out) {
  // The final length is set once, and each position is written below.
  out.resize(base64_encoded_size(bytes.size()));
  const std::uint8_t* in = bytes.data();
  char* dst = out.data();
  std::size_t n = bytes.size();
  std::size_t i = 0;
#ifdef TELVANOR_BASE64_SSSE3
  if (has_ssse3()) i = encode_blocks_ssse3(in, n, dst);
#endif
  // i is a multiple of 3 here, so this skips exactly the characters already written.
  dst += i / 3 * 4;
  std::size_t tail = encode_groups_scalar(in + i, n - i, dst);
  i += tail;
  dst += tail / 3 * 4;
  // Only 0, 1 or 2 bytes can remain.
  std::size_t rest = n - i;
  if (rest == 1) {
    // One byte fills the first character and 2 bits of the second, so 'M' becomes "TQ==".
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = '=';
    dst[3] = '=';
  } else if (rest == 2) {
    // Two bytes fill three characters, so "Ma" becomes "TWE=".
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = '=';
  }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_encode_into(bytes, out);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Unpadded lengths are rejected; an empty text passes and gives an empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  // An upper bound: each '=' makes the result one byte shorter.
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // '=' is accepted only in positions 2 and 3 of the last group, as in "TQ==" (pad 2) or
      // "TWE=" (pad 1).
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A data character after '=', as in "TQ=A", rejects the text.
      if (pad > 0) return std::nullopt;
      v[k] = decode_char(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Padded positions count as zero bits.
    std::uint32_t triple = (static_cast<std::uint32_t>(v[0]) << 18) |
                           (static_cast<std::uint32_t>(v[1]) << 12) |
                           (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(triple >> 16));
    // With pad 2 only one byte comes out; with pad 1, two.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(triple & 0xFF));
  }
  return out;
}

}  // namespace base
