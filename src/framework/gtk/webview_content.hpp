#pragma once
// The user content of one window's webview: the window's metadata, the
// application's interface scripts and the bridge's isolated world, all in
// the top frame of pages of the application origin only.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace fw::gtk {

inline constexpr const char* kBridgeWorld = "desktop-shell-bridge";
inline constexpr const char* kBridgeHandler = "desktopShellBridge";

using ScriptMessageCallback = void (*)(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

// Returns a new manager (full reference) whose bridge handler calls
// `on_message` with `user_data`; null when the handler cannot be registered.
// Scripts and the bridge go only into top frames of `page_origin`.
WebKitUserContentManager* make_webview_content(const std::string& window_label,
                                               const std::string& page_origin,
                                               const std::vector<std::string>& init_scripts,
                                               ScriptMessageCallback on_message, gpointer user_data);

}  // namespace fw::gtk
