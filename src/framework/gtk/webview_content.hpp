#pragma once
// The user content of one window's webview: the window's metadata, the
// bridge's page script and the application's interface scripts, all in the
// top frame of pages of the application origin only.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace fw::gtk {

inline constexpr const char* kBridgeHandler = "desktopShellBridge";

using ScriptMessageCallback = void (*)(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);

// Returns a new manager (full reference) whose bridge handler calls
// `on_message` with `user_data`; null when the handler cannot be registered.
// Scripts and the bridge go only into top frames of `page_origin`; the
// bridge's script writes `bridge_key` in front of every message it posts.
WebKitUserContentManager* make_webview_content(const std::string& window_label,
                                               const std::string& page_origin,
                                               const std::vector<std::string>& init_scripts,
                                               const std::string& bridge_key,
                                               ScriptMessageCallback on_message, gpointer user_data);

}  // namespace fw::gtk
