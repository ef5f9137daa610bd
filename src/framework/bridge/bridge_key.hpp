#pragma once
// A secret that a window's bridge script writes in front of every message it
// posts. Where the native message handler can be reached from every frame of
// a page and is not told which frame posted, the key is what tells the
// application's own top-level page (which was given it) from a foreign frame.

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// 32 lowercase hexadecimal digits (128 bits) from the system's random source;
// nothing when it cannot be read (a predictable key would let any frame in).
std::optional<std::string> make_bridge_key();

// The rest of `message` when it begins with `key` (compared in time that does
// not depend on where they differ), nothing otherwise or when `key` is empty.
std::optional<std::string_view> after_bridge_key(std::string_view message, std::string_view key);

}  // namespace fw
