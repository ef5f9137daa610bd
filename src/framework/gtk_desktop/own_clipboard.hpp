#pragma once
// The clipboard's text when GTK in this process holds it, for the clipboard
// reader: it cannot ask this process through the display while it waits on
// the main thread.

#include <expected>
#include <optional>
#include <string>

namespace fw::gtk_desktop {

// Nothing when another program (or no one) holds the clipboard. Main thread
// only, with GTK initialised.
std::optional<std::expected<std::string, std::string>> own_clipboard_text();

}  // namespace fw::gtk_desktop
