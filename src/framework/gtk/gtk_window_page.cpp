#include "framework/gtk/gtk_window.hpp"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <utility>

#include "framework/app_origin.hpp"
#include "framework/bridge/bridge_key.hpp"
#include "framework/bridge/bridge_message.hpp"
#include "framework/bridge/js_literal.hpp"
#include "framework/context.hpp"
#include "framework/gtk/main_loop.hpp"
#include "framework/gtk/top_frame_filter.hpp"
#include "framework/gtk/webview_content.hpp"
#include "framework/navigation_policy.hpp"

namespace fw::gtk {

OpResult<> GtkNativeWindow::build_page_content() {
  const BackendHost& host = *services_.host;
  std::optional<std::string> key = make_bridge_key();
  if (!key) return std::unexpected(std::string("no random source for the page bridge"));
  bridge_key_ = std::move(*key);
  content_ = make_webview_content(config_.label, page_origin_, host.context().init_scripts, bridge_key_,
                                  &GtkNativeWindow::on_message, this);
  if (content_ == nullptr) return std::unexpected(std::string("cannot register the page bridge"));
  if (services_.top_frame_filter != nullptr)
    webkit_user_content_manager_add_filter(content_, services_.top_frame_filter);
  return {};
}

void GtkNativeWindow::build_page_view() {
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", services_.web_context,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Voice and video calls run in the page (microphone, camera, WebRTC).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
}

void GtkNativeWindow::connect_page_signals() {
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkNativeWindow::on_permission_request), this);
}

void GtkNativeWindow::load_page() {
  load(page_address_);
}

void GtkNativeWindow::load(const std::string& uri) {
  if (view_ == nullptr) return;
  native_load_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

// ---- page signals -----------------------------------------------------------

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<GtkNativeWindow*>(data);
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->committed_uri_ = uri != nullptr ? uri : "";
  // Answers to calls of a previous document must not reach the new one, and
  // its listeners went with it.
  ++self->page_generation_;
  self->report_page_replaced();
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  std::string uri;
  NavigationVerdict verdict = NavigationVerdict::kAllow;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    uri = target != nullptr ? target : "";
    verdict = judge_new_window(uri);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    uri = target != nullptr ? target : "";
    verdict = self->judge_navigation_action(action, uri);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Navigation actions do not tell the top frame from a sub-frame; the
    // response of the top frame's document does.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    uri = target != nullptr ? target : "";
    verdict = judge_top_level_document(uri, self->page_origin_);
    // A document of the application asked for by a frame of another origin
    // (its request went no further than our own scheme) does not replace
    // the page.
    if (verdict == NavigationVerdict::kAllow && self->foreign_navigation_ == uri)
      verdict = NavigationVerdict::kRefuse;
  } else {
    return FALSE;
  }
  if (self->follow(verdict, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

NavigationVerdict GtkNativeWindow::judge_navigation_action(WebKitNavigationAction* action,
                                                           const std::string& uri) {
  // The content rules keep other top-frame documents out, but not about:
  // documents, which load nothing; the action does not say which frame it
  // navigates, so none goes there in any frame (a frame's first document is
  // empty anyway). Inline documents of frames are theirs.
  if (uri.starts_with("about:") && uri != "about:srcdoc") return NavigationVerdict::kRefuse;
  if (!own_uri(uri)) return NavigationVerdict::kAllow;
  // A page of the application itself: whether the top frame takes it is
  // known only at its response, so what the response check needs is kept
  // here: was it asked for by a frame of another origin? Such a frame
  // either says so (its address as the referrer) or acts without a user
  // gesture; navigations that we start, reloads and history moves are ours.
  const bool native = std::exchange(native_load_, std::string()) == uri;
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  const bool ours = native || kind == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                    kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                    kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  SoupMessageHeaders* headers =
      webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const bool foreign_referrer = referrer != nullptr && *referrer != '\0' && !own_uri(referrer);
  const bool foreign = foreign_referrer || (!ours && !webkit_navigation_action_is_user_gesture(action));
  foreign_navigation_ = foreign ? uri : std::string();
  return NavigationVerdict::kAllow;
}

gboolean GtkNativeWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                                gpointer data) {
  // The application's own pages get the microphone, the camera, the device
  // list and desktop notifications; nothing else is granted, and nothing at
  // all when the top-level page is not the application's.
  const char* uri = webkit_web_view_get_uri(view);
  const bool own_page = uri != nullptr && static_cast<GtkNativeWindow*>(data)->own_uri(uri);
  // Screen sharing goes through the native capture commands, not the page.
  const bool display_capture =
      WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
      webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  const bool wanted = (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && !display_capture) ||
                      WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ||
                      WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request);
  if (own_page && wanted) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean GtkNativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  const std::string failed = uri != nullptr ? uri : "";
  if (blocked_by_top_frame_filter(error)) {
    // The web process refused a top-level document before asking for it.
    (void)self->follow(judge_top_level_document(failed, self->page_origin_), failed);
  } else if (!self->own_uri(self->committed_uri_) && failed != self->page_address_) {
    // The window shows no page of the application (its own first load
    // failed, say): it gets the application's page again rather than an
    // error page it could not leave, having no address bar.
    self->load_page();
  }
  // A failed navigation leaves the current page as it is, without an error page.
  return TRUE;
}

// ---- bridge -------------------------------------------------------------------

void GtkNativeWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  try {
    self->on_script_message(text);
  } catch (...) {
  }
  g_free(text);
}

void GtkNativeWindow::on_script_message(std::string_view text) {
  if (view_ == nullptr) return;
  // Every frame can post to the handler: only the bridge's script in the top
  // frame of an application page has the key. The top-level document is
  // checked all the same.
  const std::optional<std::string_view> call = after_bridge_key(text, bridge_key_);
  if (!call) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_origin_uri(uri, page_origin_)) return;
  auto message = parse_bridge_message(*call);
  if (!message) return;

  std::weak_ptr<GtkNativeWindow> weak = weak_from_this();
  const std::uint64_t generation = page_generation_;
  const std::uint64_t id = message->id;
  Responder responder([weak, generation, id](bool ok, std::string json_text) {
    // An inline command answers on the main thread: settle at once (the
    // script runs later anyway); other threads go through the main loop.
    if (g_main_context_is_owner(g_main_context_default())) {
      if (auto self = weak.lock()) self->settle(generation, id, ok, json_text);
      return;
    }
    post_to_main([weak, generation, id, ok, json_text = std::move(json_text)] {
      if (auto self = weak.lock()) self->settle(generation, id, ok, json_text);
    });
  });
  hand_bridge_call(*services_.host, std::move(*message), config_.label, page_origin_, std::move(responder));
}

void GtkNativeWindow::settle(std::uint64_t generation, std::uint64_t id, bool ok,
                             const std::string& json_text) {
  if (view_ == nullptr || generation != page_generation_) return;
  const std::string head = std::to_string(id) + "," + (ok ? "true" : "false") + ",";
  // The value itself where the text allows it, as the one argument of a call
  // by a plain property path: JavaScriptCore reads a script of that shape as
  // data, without compiling it. Otherwise the text, which the page parses
  // (and rejects when it is not JSON).
  if (auto value = json_script_expression(json_text)) {
    evaluate("window.__DESKTOP_SHELL_IPC__.settled([" + head + *value + "])");
    return;
  }
  evaluate("window.__DESKTOP_SHELL_IPC__&&window.__DESKTOP_SHELL_IPC__.settle(" + head +
           js_string_literal(json_text) + ")");
}

void GtkNativeWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  if (view_ == nullptr) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_origin_uri(uri, page_origin_)) return;
  const std::string name = js_string_literal(event);
  // Read as data by the script engine, as answers are (see settle).
  if (auto value = json_script_expression(payload_json)) {
    evaluate("window.__DESKTOP_SHELL_IPC__.delivered([" + name + "," + *value + "])");
    return;
  }
  evaluate("window.__DESKTOP_SHELL_IPC__&&window.__DESKTOP_SHELL_IPC__.event(" + name + "," +
           js_string_literal(payload_json) + ")");
}

void GtkNativeWindow::eval_script(const std::string& script) {
  if (view_ != nullptr) evaluate(script);
}

void GtkNativeWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace fw::gtk
