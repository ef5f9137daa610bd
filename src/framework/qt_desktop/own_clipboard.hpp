#pragma once
// The clipboard's text when Qt in this process holds it, for the clipboard
// reader: it cannot ask this process through the display while it waits on
// the main thread.

#include <expected>
#include <optional>
#include <string>

namespace fw::qt_desktop {

// Nothing when another program (or no one) holds the clipboard. Main thread
// only, with the QApplication made.
std::optional<std::expected<std::string, std::string>> own_clipboard_text();

}  // namespace fw::qt_desktop
