#include "framework/net/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "base/text.hpp"

namespace fw::net {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Handle = std::unique_ptr<CURLU, UrlCleanup>;

// The code points that a web URL parser percent-encodes in each part of an
// http or https URL, beyond C0 controls and everything above U+007E.
constexpr std::string_view kPathSet = " \"#<>?^`{}";
constexpr std::string_view kQuerySet = " \"#<>'";
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value != nullptr ? value : "");
  curl_free(value);
  return text;
}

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

// The user information goes back through the parser, which keeps the rest.
bool encode_userinfo_part(CURLU* url, CURLUPart which) {
  auto text = part(url, which);
  if (!text) return true;  // the part is absent
  return curl_url_set(url, which, percent_encode(*text, kUserinfoSet).c_str(), 0) == CURLUE_OK;
}

// libcurl keeps what CURLU_ALLOW_SPACE lets through as it was typed, and
// setting a path back would lower-case existing escapes: the serialised
// address up to the path is libcurl's, the path, query and fragment are
// encoded here as a browser would, so that nothing downstream receives a
// blank or a bare quote.
std::optional<std::string> serialise_encoded(CURLU* url) {
  if (!encode_userinfo_part(url, CURLUPART_USER) || !encode_userinfo_part(url, CURLUPART_PASSWORD))
    return std::nullopt;
  auto whole = part(url, CURLUPART_URL);
  auto path = part(url, CURLUPART_PATH);
  if (!whole || !path) return std::nullopt;
  auto query = part(url, CURLUPART_QUERY);
  auto fragment = part(url, CURLUPART_FRAGMENT);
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

std::string parser_text(CURLUcode code) {
  return curl_url_strerror(code);
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  Handle handle(curl_url());
  if (!handle) return std::unexpected(parser_text(CURLUE_OUT_OF_MEMORY));
  const std::string owned(text);
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return std::unexpected(parser_text(code));
  }
  auto whole = part(handle.get(), CURLUPART_URL);
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  if (!whole || !scheme) return std::unexpected(parser_text(CURLUE_MALFORMED_INPUT));
  Url url;
  url.text_ = std::move(*whole);
  url.scheme_ = base::ascii_lower(*scheme);
  url.host_ = base::ascii_lower(part(handle.get(), CURLUPART_HOST).value_or(""));
  url.port_ = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  url.path_ = part(handle.get(), CURLUPART_PATH).value_or("/");
  return url;
}

std::optional<Url> Url::parse_web(std::string_view text) {
  const std::string trimmed(base::trim(text));
  if (trimmed.empty()) return std::nullopt;
  Handle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, trimmed.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  const std::string lowered = base::ascii_lower(*scheme);
  if (lowered != "http" && lowered != "https") return std::nullopt;
  auto serialised = serialise_encoded(handle.get());
  if (!serialised) return std::nullopt;
  auto url = parse(*serialised);
  if (!url) return std::nullopt;
  // The serialised text is what was encoded here; a second pass through the
  // parser must not change it.
  url->text_ = std::move(*serialised);
  return std::move(*url);
}

std::expected<Url, std::string> Url::resolve(std::string_view location) const {
  Handle handle(curl_url());
  if (!handle) return std::unexpected(parser_text(CURLUE_OUT_OF_MEMORY));
  const std::string owned(location);
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return std::unexpected(parser_text(code));
  }
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(),
                                    CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return std::unexpected(parser_text(code));
  }
  auto whole = part(handle.get(), CURLUPART_URL);
  if (!whole) return std::unexpected(parser_text(CURLUE_MALFORMED_INPUT));
  return parse(*whole);
}

std::string Url::file_name() const {
  const std::size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

}  // namespace fw::net
