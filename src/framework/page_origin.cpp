/*
 * Gives the pages' origin, kAppOrigin or the dev URL cut before its path, query or fragment, and
 * page addresses under it.
 */
#include "framework/context.hpp"

namespace fw {

std::string page_origin(const AppConfig& config) {
  if (!config.use_dev_server) return kAppOrigin;
  // "http://localhost:1420/" → "http://localhost:1420"
  std::string_view url = config.dev_url;
  std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  std::size_t path = url.find_first_of("/?#", authority + 3);
  return std::string(url.substr(0, path));
}

std::string page_address(const AppConfig& config, std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  // With leading slashes stripped, exactly one '/' separates origin and page.
  return page_origin(config) + "/" + std::string(page);
}

}  // namespace fw
