#pragma once
// The webview backend the program was built with (qt or gtk) and what its
// toolkit lends the rest of the program.

#include <memory>

#include "framework/backend.hpp"
#include "framework/plugins/core_plugins.hpp"
#include "platform/desktop/url_opener.hpp"

namespace telvanor {

// Web addresses that a page tries to open go to `opener`, which must outlive
// the backend.
std::unique_ptr<fw::Backend> make_webview_backend(platform::UrlOpener& opener);
// The toolkit's desktop services for the framework's plugins.
fw::DesktopServices webview_desktop_services();

}  // namespace telvanor
