/*
 * Makes a 32-digit hexadecimal bridge key from 16 random bytes, and strips a leading key from a
 * message after comparing every key byte.
 */
#include "framework/bridge/bridge_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace fw {

std::optional<std::string> make_bridge_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop keeps
    // what it has and retries only on EINTR.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 0x0f]);
  }
  return key;
}

std::optional<std::string_view> after_bridge_key(std::string_view message, std::string_view key) {
  if (key.empty() || message.size() < key.size()) return std::nullopt;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Differences are ORed over the whole key rather than returning at the first mismatch, so
    // every key byte is always visited.
    difference |= static_cast<unsigned char>(message[i] ^ key[i]);
  }
  if (difference != 0) return std::nullopt;
  return message.substr(key.size());
}

}  // namespace fw
