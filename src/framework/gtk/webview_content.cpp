/*
 * Builds the user content manager of one window's webview. Every script it adds is injected at
 * document start, into the top frame only, and only for addresses matching a pattern taken from
 * the page origin. make_webview_content adds the frozen metadata object, then the bridge's sender
 * script with the origin and key written in, then each init script in order. Last, it connects and
 * registers the bridge's message handler.
 */
#include "framework/gtk/webview_content.hpp"

#include "framework/bridge/js_literal.hpp"
#include "framework/context.hpp"
#include "framework/gtk/bridge_sender_script.hpp"

namespace fw::gtk {
namespace {

// WebKit's URL patterns name no port: a development server's pattern admits
// every port of its host, and the bridge's own checks keep to the exact origin.
std::string url_pattern_for(const std::string& page_origin) {
  std::string origin = page_origin;
  std::size_t host = origin.find("://");
  std::size_t port = host == std::string::npos ? std::string::npos : origin.find(':', host + 3);
  if (port != std::string::npos) origin.erase(port);
  return origin + "/*";
}

// The bridge's script posts only from pages of one origin, and with the key
// of one window; both are written into it.
std::string bridge_script_for(const std::string& page_origin, const std::string& key) {
  // The origin is written into the sender script first, then the key goes in at the placeholder
  // named "BRIDGE_KEY".
  return with_string_literal(with_page_origin(bridge_sender_script(), page_origin), "BRIDGE_KEY", key);
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& page_origin,
                          const std::string& source) {
  const std::string pattern = url_pattern_for(page_origin);
  // WebKit takes a null-terminated allow list; no block list is given.
  const char* const allow_list[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // Our own reference is dropped once the manager holds the script.
  webkit_user_script_unref(script);
}

}  // namespace

WebKitUserContentManager* make_webview_content(const std::string& window_label,
                                               const std::string& page_origin,
                                               const std::vector<std::string>& init_scripts,
                                               const std::string& bridge_key,
                                               ScriptMessageCallback on_message, gpointer user_data) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The label is quoted as a JavaScript string literal before it is spliced into the script;
  // windowLabel and webviewLabel both get it.
  const std::string label = js_string_literal(window_label);
  // A property defined with only a value is neither writable nor configurable, and the object is
  // frozen, so page scripts cannot change the metadata.
  add_top_frame_script(manager, page_origin,
                       "Object.defineProperty(window, \"__DESKTOP_SHELL_METADATA__\", {value: Object.freeze({"
                       "windowLabel: " +
                           label + ", webviewLabel: " + label + "})});");
  add_top_frame_script(manager, page_origin, bridge_script_for(page_origin, bridge_key));
  for (const std::string& script : init_scripts) add_top_frame_script(manager, page_origin, script);

  // The detailed signal name ties the callback to this one handler name.
  const std::string signal = std::string("script-message-received::") + kBridgeHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), user_data);
  // On failure the manager is released and null is returned, so the caller never gets half-built
  // content.
  if (!webkit_user_content_manager_register_script_message_handler(manager, kBridgeHandler)) {
    g_object_unref(manager);
    return nullptr;
  }
  return manager;
}

}  // namespace fw::gtk
