#include "main/shell_services/shell_commands.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "base/text.hpp"

namespace telvanor {

namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The code points that a web URL parser percent-encodes in each part of an
// http or https URL, beyond C0 controls and everything above U+007E.
constexpr std::string_view kPathSet = " \"#<>?^`{}";
constexpr std::string_view kQuerySet = " \"#<>'";
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string percent_encode(std::string_view text, std::string_view set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || set.find(c) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> get_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string result(text);
  curl_free(text);
  return result;
}

// The user information goes back through the parser, which keeps the rest.
bool encode_userinfo_part(CURLU* url, CURLUPart part) {
  auto text = get_part(url, part);
  if (!text) return true;  // the part is absent
  return curl_url_set(url, part, percent_encode(*text, kUserinfoSet).c_str(), 0) == CURLUE_OK;
}

// libcurl keeps what CURLU_ALLOW_SPACE lets through as it was typed, and
// setting a path back would lower-case existing escapes: the serialised
// address up to the path is libcurl's, the path, query and fragment are
// encoded here as a browser would, so that the opener never receives a blank
// or a bare quote.
std::optional<std::string> serialise_encoded(CURLU* url) {
  if (!encode_userinfo_part(url, CURLUPART_USER) || !encode_userinfo_part(url, CURLUPART_PASSWORD))
    return std::nullopt;
  auto whole = get_part(url, CURLUPART_URL);
  auto path = get_part(url, CURLUPART_PATH);
  if (!whole || !path) return std::nullopt;
  auto query = get_part(url, CURLUPART_QUERY);
  auto fragment = get_part(url, CURLUPART_FRAGMENT);
  std::string tail = *path;
  std::string encoded = percent_encode(*path, kPathSet);
  if (query) {
    tail += "?" + *query;
    encoded += "?" + percent_encode(*query, kQuerySet);
  }
  if (fragment) {
    tail += "#" + *fragment;
    encoded += "#" + percent_encode(*fragment, kFragmentSet);
  }
  if (!whole->ends_with(tail)) return std::nullopt;
  return whole->substr(0, whole->size() - tail.size()) + encoded;
}

}  // namespace

std::optional<std::string> external_web_url(const std::string& text) {
  std::string trimmed(base::trim(text));
  if (trimmed.empty()) return std::nullopt;
  Url url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  auto scheme = get_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  std::string lowered = base::ascii_lower(*scheme);
  if (lowered != "http" && lowered != "https") return std::nullopt;
  return serialise_encoded(url.get());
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
