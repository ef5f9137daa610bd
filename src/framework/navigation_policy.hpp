#pragma once
// What a window does with a navigation: only the application's own pages
// stay in its top frame; web addresses go to the desktop's browser.

#include <string_view>

namespace fw {

enum class NavigationVerdict { kAllow, kRefuse, kOpenExternally };

// A document about to become a window's top-level page.
// Pages of `page_origin` stay; everything else leaves or is refused.
NavigationVerdict judge_top_level_document(std::string_view uri, std::string_view page_origin);
// A request for a new window (target=_blank, window.open): never opened here.
NavigationVerdict judge_new_window(std::string_view uri);

}  // namespace fw
