#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The clipboard's text, or why there is none. Blocks for a bounded time and
  // runs no toolkit loop, so no other call is handled meanwhile.
  virtual std::expected<std::string, std::string> read_text() = 0;
};

// The clipboard's text when this process's own toolkit holds it (the user
// copied in one of our windows); nothing when another program holds it. A
// toolkit answers its own clipboard without a round trip through the display,
// which this process could not serve while it waits.
using OwnClipboardText = std::function<std::optional<std::expected<std::string, std::string>>()>;

inline constexpr std::chrono::milliseconds kClipboardTimeout{3000};

// Reads CLIPBOARD through a connection and a window of its own: UTF8_STRING,
// else STRING (Latin-1), with incremental transfers for large texts; gives up
// when the owner stays silent for `timeout`.
std::unique_ptr<ClipboardReader> make_x11_clipboard_reader(
    OwnClipboardText own = {}, std::chrono::milliseconds timeout = kClipboardTimeout);

}  // namespace platform
