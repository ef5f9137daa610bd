#include "base/base64.hpp"

#include <array>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters per table entry: 12 input bits at a time halves the
// lookups of the hot loop compared with one character per 6 bits.
struct PairTable {
  std::array<std::uint16_t, 4096> pairs{};
  constexpr PairTable() {
    for (unsigned i = 0; i < 4096; ++i) {
      auto hi = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]));
      auto lo = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[i & 63]));
      pairs[i] = static_cast<std::uint16_t>(hi | (lo << 8));  // little-endian byte order in memory
    }
  }
};
constexpr PairTable kPairs;

int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::size_t base64_encoded_size(std::size_t byte_count) {
  return (byte_count + 2) / 3 * 4;
}

void base64_encode_into(std::span<const std::uint8_t> bytes, std::string& out) {
  out.resize(base64_encoded_size(bytes.size()));
  const std::uint8_t* in = bytes.data();
  char* dst = out.data();
  std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, dst += 4) {
    std::uint32_t triple = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::uint16_t first = kPairs.pairs[triple >> 12];
    std::uint16_t second = kPairs.pairs[triple & 0xFFF];
    dst[0] = static_cast<char>(first & 0xFF);
    dst[1] = static_cast<char>(first >> 8);
    dst[2] = static_cast<char>(second & 0xFF);
    dst[3] = static_cast<char>(second >> 8);
  }
  std::size_t rest = n - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = '=';
    dst[3] = '=';
  } else if (rest == 2) {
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
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;
      v[k] = decode_char(c);
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t triple = (static_cast<std::uint32_t>(v[0]) << 18) |
                           (static_cast<std::uint32_t>(v[1]) << 12) |
                           (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(triple >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(triple & 0xFF));
  }
  return out;
}

}  // namespace base
