#pragma once
// One call as the page's interface writes it for native code:
// {"id": n, "cmd": "...", "args": <any JSON>} or, for a raw-bytes call,
// {"id": n, "cmd": "...", "bytes": "<base64>"}, either with an optional
// "doc": the calling document's own id, which its answer carries back.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/backend.hpp"
#include "framework/invoke.hpp"
#include "framework/json/json.hpp"

namespace fw {

// No call of the interface nests nearly this deep; every reader and writer of
// a value this shallow stays well within a thread's stack.
inline constexpr std::size_t kMaxCallDepth = 512;

struct BridgeMessage {
  std::uint64_t id = 0;
  std::string document;
  std::string command;
  Json args;  // a binary value when bytes_payload
  bool bytes_payload = false;
  // Set when the call has an id but cannot be run as written: it is answered
  // with this argument error instead.
  std::optional<std::string> refusal;
};

// The call, or why no answer can reach it (no id could be read).
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// Hands the call of a window's page (its label names both the window and its
// only webview) to the application; a failure that escapes the host answers
// the call with it.
void hand_bridge_call(BackendHost& host, BridgeMessage message, const std::string& label,
                      const std::string& origin, Responder responder);

}  // namespace fw
