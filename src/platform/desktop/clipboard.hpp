#pragma once
#include <expected>
#include <memory>
#include <string>

namespace platform {

class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;
  // The clipboard's text, or why there is none. Main thread only.
  virtual std::expected<std::string, std::string> read_text() = 0;
};

// The clipboard of the toolkit the program was built with (Qt or GTK).
std::unique_ptr<ClipboardReader> make_clipboard_reader();

}  // namespace platform
