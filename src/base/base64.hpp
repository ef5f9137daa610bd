#pragma once
// Standard base64 (RFC 4648 alphabet, with padding).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::size_t base64_encoded_size(std::size_t byte_count);
// Encodes into `out` (resized to fit); reuses its capacity.
void base64_encode_into(std::span<const std::uint8_t> bytes, std::string& out);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Decodes padded standard base64; nothing on any malformed input.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace base
