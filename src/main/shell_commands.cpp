/*
 * Checks that text is an absolute http or https URL by parsing it with libcurl's URL API, and uses
 * that check to guard opening the browser. Clipboard reads pass through, with a French prefix
 * added to any error.
 */
#include "main/shell_commands.hpp"

#include <curl/curl.h>

#include <memory>

#include "base/text.hpp"

namespace telvanor {

std::optional<std::string> external_web_url(const std::string& text) {
  std::string trimmed(base::trim(text));
  if (trimmed.empty()) return std::nullopt;
  // The handle is freed by curl_url_cleanup on every return path, including each early failure
  // below.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  std::string lowered = base::ascii_lower(scheme);
  curl_free(scheme);
  if (lowered != "http" && lowered != "https") return std::nullopt;
  char* serialised = nullptr;
  // The result is libcurl's re-serialisation of the whole parsed URL, not the trimmed input text.
  if (curl_url_get(url.get(), CURLUPART_URL, &serialised, 0) != CURLUE_OK) return std::nullopt;
  std::string result(serialised);
  curl_free(serialised);
  return result;
}

std::expected<void, std::string> open_external_url(platform::UrlOpener& opener, const std::string& url) {
  auto web_url = external_web_url(url);
  // Text that is not an http or https URL never reaches the opener.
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
