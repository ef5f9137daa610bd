/*
 * Prefix tests on address text: whether a URI lies under a given origin, and whether it uses the
 * http or https scheme.
 */
#include "framework/app_origin.hpp"

#include "base/text.hpp"
#include "framework/context.hpp"

namespace fw {

bool is_app_origin_uri(std::string_view uri) {
  return is_origin_uri(uri, kAppOrigin);
}

bool is_origin_uri(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_web_uri(std::string_view uri) {
  std::string lower = base::ascii_lower(uri.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace fw
