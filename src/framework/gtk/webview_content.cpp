#include "framework/gtk/webview_content.hpp"

#include "framework/context.hpp"
#include "framework/gtk/bridge_world_script.hpp"
#include "framework/js_literal.hpp"
#include "framework/script/interface_scripts.hpp"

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

// The bridge's script accepts calls from pages of one origin, written into it.
std::string bridge_script_for(const std::string& page_origin) {
  return bridge_calls_script() + "\n" + with_page_origin(bridge_world_script(), page_origin);
}

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& page_origin,
                          const std::string& source, const char* world) {
  const std::string pattern = url_pattern_for(page_origin);
  const char* const allow_list[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      world == nullptr
          ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr)
          : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list,
                                             nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

WebKitUserContentManager* make_webview_content(const std::string& window_label,
                                               const std::string& page_origin,
                                               const std::vector<std::string>& init_scripts,
                                               ScriptMessageCallback on_message, gpointer user_data) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string label = js_string_literal(window_label);
  add_top_frame_script(manager, page_origin,
                       "Object.defineProperty(window, \"__DESKTOP_SHELL_METADATA__\", {value: Object.freeze({"
                       "windowLabel: " +
                           label + ", webviewLabel: " + label + "})});",
                       nullptr);
  for (const std::string& script : init_scripts) add_top_frame_script(manager, page_origin, script, nullptr);
  add_top_frame_script(manager, page_origin, bridge_script_for(page_origin), kBridgeWorld);

  const std::string signal = std::string("script-message-received::") + kBridgeHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), user_data);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(manager, kBridgeHandler,
                                                                            kBridgeWorld)) {
    g_object_unref(manager);
    return nullptr;
  }
  return manager;
}

}  // namespace fw::gtk
