#pragma once
// The webview backend the program was built with (qt or gtk) and what its
// toolkit lends the rest of the program.

#include <memory>

#include "framework/backend.hpp"
#include "framework/plugins/core_plugins.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/save_dialog.hpp"
#include "platform/desktop/url_opener.hpp"

namespace telvanor {

// Web addresses that a page tries to open go to `opener`, which must outlive
// the backend.
std::unique_ptr<fw::Backend> make_webview_backend(platform::UrlOpener& opener);
// The toolkit's desktop services for the framework's plugins.
fw::DesktopServices webview_desktop_services();
// The clipboard's text when the toolkit in this process holds it.
platform::OwnClipboardText webview_own_clipboard_text();
std::unique_ptr<platform::SaveDialog> make_webview_save_dialog();

}  // namespace telvanor
