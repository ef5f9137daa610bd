#pragma once
// External links and the clipboard, asked for by the web interface.

#include <expected>
#include <optional>
#include <string>

#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/url_opener.hpp"

namespace telvanor {

inline constexpr const char* kExternalUrlMissing = "URL externe manquante.";

// The URL as the parser serialises it, when the text is an absolute http or
// https URL after trimming; nothing otherwise. Blanks and the other characters
// that a web URL parser percent-encodes in the user information, path, query
// and fragment come out percent-encoded.
std::optional<std::string> external_web_url(const std::string& text);

std::expected<void, std::string> open_external_url(platform::UrlOpener& opener, const std::string& url);
std::expected<std::string, std::string> read_clipboard_text(platform::ClipboardReader& reader);

}  // namespace telvanor
