/*
 * Maps a URI to a verdict: own-origin top-level pages stay, web addresses open externally,
 * anything else is refused.
 */
#include "framework/navigation_policy.hpp"

#include "framework/app_origin.hpp"

namespace fw {

// The origin test comes first, so an own-origin address that is also a web address stays.
NavigationVerdict judge_top_level_document(std::string_view uri, std::string_view page_origin) {
  if (is_origin_uri(uri, page_origin)) return NavigationVerdict::kAllow;
  if (is_web_uri(uri)) return NavigationVerdict::kOpenExternally;
  return NavigationVerdict::kRefuse;
}

NavigationVerdict judge_new_window(std::string_view uri) {
  return is_web_uri(uri) ? NavigationVerdict::kOpenExternally : NavigationVerdict::kRefuse;
}

}  // namespace fw
