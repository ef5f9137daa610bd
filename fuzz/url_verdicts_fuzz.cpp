// Addresses from pages and links: which open in the browser, which are the
// application's own, and what a window may navigate to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/app_origin.hpp"
#include "framework/context.hpp"
#include "framework/navigation_policy.hpp"
#include "main/shell_services/shell_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto web = telvanor::external_web_url(text)) {
    // What goes to the browser is a web address, and reads as itself again.
    if (!fw::is_web_uri(*web)) std::abort();
    if (telvanor::external_web_url(*web) != web) std::abort();
  }
  const bool own = fw::is_app_origin_uri(text);
  if (own && fw::is_web_uri(text)) std::abort();
  (void)fw::is_origin_uri(text, fw::kAppOrigin);
  const fw::NavigationVerdict top = fw::judge_top_level_document(text, fw::kAppOrigin);
  if (top == fw::NavigationVerdict::kOpenExternally && own) std::abort();
  (void)fw::judge_new_window(text);
  return 0;
}
