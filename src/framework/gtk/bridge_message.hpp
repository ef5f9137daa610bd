#pragma once
// One call as the bridge's isolated script hands it to native code:
// {"id": n, "cmd": "...", "args": <any JSON>} or, for a raw-bytes call,
// {"id": n, "cmd": "...", "bytes": "<base64>"}.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace fw::gtk {

struct BridgeMessage {
  std::uint64_t id = 0;
  std::string command;
  Json args;  // a binary value when bytes_payload
  bool bytes_payload = false;
};

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

}  // namespace fw::gtk
