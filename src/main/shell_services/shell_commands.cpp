/*
 * Turns text into a serialised web URL through Url::parse_web, refuses to open the browser without
 * one, and adds French prefixes to failures of the opener and the clipboard reader.
 */
#include "main/shell_services/shell_commands.hpp"

#include "framework/net/url.hpp"

namespace telvanor {

std::optional<std::string> external_web_url(const std::string& text) {
  // Any rejection by parse_web, whatever its reason, becomes the same empty result, which
  // open_external_url reports as kExternalUrlMissing.
  auto url = fw::net::Url::parse_web(text);
  if (!url) return std::nullopt;
  return url->text();
}

std::expected<void, std::string> open_external_url(platform::UrlOpener& opener, const std::string& url) {
  auto web_url = external_web_url(url);
  if (!web_url) return std::unexpected(std::string(kExternalUrlMissing));
  if (auto started = opener.open(*web_url); !started) {
    return std::unexpected("Impossible d’ouvrir le navigateur : " + started.error());
  }
  return {};
}

std::expected<std::string, std::string> read_clipboard_text(platform::ClipboardReader& reader) {
  auto text = reader.read_text();
  if (!text) return std::unexpected("Impossible de lire le presse-papiers : " + text.error());
  return text;
}

}  // namespace telvanor
