#pragma once
// WebKit's navigation actions do not say which frame they navigate, so the
// rule "only the application's pages in the top frame" is also given to the
// web process as a content rule: a top-frame document of any other address is
// blocked there before its request is sent (a web address's GET, a form's
// body), and the load fails without replacing the page.

#include <webkit2/webkit2.h>

#include <expected>
#include <string>

namespace fw::gtk {

// The rule list's source: block every top-frame document, then let those of
// `page_origin` through.
std::string top_frame_rules(const std::string& page_origin);

// Compiles the rules, running the main loop until WebKit's compiler is done
// (so call it before any window or channel exists); a full reference, or why not.
std::expected<WebKitUserContentFilter*, std::string> make_top_frame_filter(const std::string& page_origin);

// Whether `error` is the content rule's refusal of a load.
bool blocked_by_top_frame_filter(const GError* error);

}  // namespace fw::gtk
