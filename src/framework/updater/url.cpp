/*
 * Parses URL text through a libcurl URL handle, which a unique_ptr deleter frees when the parse
 * ends, and keeps the normalised text, scheme and path. file_name() later works from the stored
 * path alone.
 */
#include "framework/updater/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace fw {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl allocates the component, so it is copied into a std::string and then freed with
// curl_free.
std::expected<std::string, CURLUcode> part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  CURLUcode code = curl_url_get(url, which, &value, 0);
  if (code != CURLUE_OK) return std::unexpected(code);
  std::string text(value != nullptr ? value : "");
  curl_free(value);
  return text;
}

}  // namespace

std::expected<Url, std::string> Url::parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlCleanup> handle(curl_url());
  if (!handle) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  const std::string owned(text);
  // The copy gives curl a NUL-terminated string. CURLU_NON_SUPPORT_SCHEME lets schemes libcurl
  // does not know still parse.
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(code)));
  Url url;
  auto whole = part(handle.get(), CURLUPART_URL);
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto path = part(handle.get(), CURLUPART_PATH);
  if (!whole) return std::unexpected(std::string(curl_url_strerror(whole.error())));
  if (!scheme) return std::unexpected(std::string(curl_url_strerror(scheme.error())));
  url.text_ = std::move(*whole);
  url.scheme_ = std::move(*scheme);
  // A missing path becomes "/", whose file name is empty.
  url.path_ = path ? std::move(*path) : std::string("/");
  return url;
}

std::string Url::file_name() const {
  const std::size_t slash = path_.rfind('/');
  // Example: "/dl/app.tar" gives "app.tar".
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

}  // namespace fw
