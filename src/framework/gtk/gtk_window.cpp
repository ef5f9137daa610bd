#include "framework/gtk/gtk_window.hpp"

#include <gdk/gdkx.h>

#include <libsoup/soup.h>
#include <cmath>
#include <cstring>
#include <utility>

#include "framework/app_origin.hpp"
#include "framework/bridge/bridge_key.hpp"
#include "framework/bridge/bridge_message.hpp"
#include "framework/bridge/js_literal.hpp"
#include "framework/context.hpp"
#include "framework/gtk/control_probe.hpp"
#include "framework/gtk/main_loop.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/top_frame_filter.hpp"
#include "framework/gtk/webview_content.hpp"
#include "framework/navigation_policy.hpp"

namespace fw::gtk {
namespace {

GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  if (!icon.whole()) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Whether the window manager handles the state `hint` (a display that is
// not X11 is trusted with it).
bool window_manager_supports(GtkWidget* widget, const char* hint) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (!GDK_IS_X11_SCREEN(screen)) return true;
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(hint));
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(const WindowConfig& config, WindowServices services)
    : WebviewWindow(config, std::move(services)) {}

OpResult<std::shared_ptr<GtkNativeWindow>> GtkNativeWindow::create(const WindowConfig& config,
                                                                   WindowServices services) {
  std::shared_ptr<GtkNativeWindow> window(new GtkNativeWindow(config, std::move(services)));
  if (auto built = window->build(); !built) return std::unexpected(built.error());
  window->load_page();
  if (config.visible) gtk_widget_show(GTK_WIDGET(window->window_));
  return window;
}

OpResult<> GtkNativeWindow::build() {
  const BackendHost& host = *services_.host;
  std::optional<std::string> key = make_bridge_key();
  if (!key) return std::unexpected(std::string("no random source for the page bridge"));
  bridge_key_ = std::move(*key);
  content_ = make_webview_content(config_.label, page_origin_, host.context().init_scripts, bridge_key_,
                                  &GtkNativeWindow::on_message, this);
  if (content_ == nullptr) return std::unexpected(std::string("cannot register the page bridge"));
  if (services_.top_frame_filter != nullptr)
    webkit_user_content_manager_add_filter(content_, services_.top_frame_filter);

  GdkVisual* rgba_visual = nullptr;
  if (config_.transparent) {
    rgba_visual = gdk_screen_get_rgba_visual(gdk_screen_get_default());
    if (rgba_visual == nullptr) {
      return std::unexpected(std::string("the screen offers no visual with an alpha channel"));
    }
  }
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", services_.web_context,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Voice and video calls run in the page (microphone, camera, WebRTC).
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);

  const int width = window_units(config_.width);
  const int height = window_units(config_.height);
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, width, height);
  if (config_.min_width || config_.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = window_units(config_.min_width.value_or(0));
    geometry.min_height = window_units(config_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, config_.resizable);
  // A window that cannot be resized takes its content's requested size.
  if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  // An undecorated window has no frame and so no shadow; a decorated one is
  // framed by the window manager. Whether it may be minimised or maximised is
  // the window manager's too: GTK offers only the close button's hint.
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, config_.focusable);
  gtk_window_set_focus_on_map(window_, config_.focus && config_.focusable);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  if (config_.transparent) {
    gtk_widget_set_visual(GTK_WIDGET(window_), rgba_visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (GdkPixbuf* icon = pixbuf_from_icon(host.context().default_icon)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }

  if (!config_.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (config_.visible) {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  } else {
    offscreen_ = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
    gtk_widget_show(offscreen_);
  }

  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkNativeWindow::on_window_state), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkNativeWindow::on_permission_request), this);
  return {};
}

void GtkNativeWindow::adopt_view() {
  if (offscreen_ == nullptr) return;
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
  if (config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(view_);
  gtk_widget_destroy(offscreen_);
  offscreen_ = nullptr;
}

void GtkNativeWindow::load_page() {
  load(page_address_);
}

void GtkNativeWindow::load(const std::string& uri) {
  if (view_ == nullptr) return;
  native_load_ = uri;
  webkit_web_view_load_uri(view_, uri.c_str());
}

GtkNativeWindow::~GtkNativeWindow() {
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeHandler);
  }
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (offscreen_ != nullptr) gtk_widget_destroy(offscreen_);
  if (content_ != nullptr) g_object_unref(content_);
}

// ---- signals ----------------------------------------------------------------

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  // The host drops its handle on this window; keep it alive until we return.
  std::shared_ptr<GtkNativeWindow> keep = self->shared_from_this();
  g_signal_handlers_disconnect_by_data(self->content_, self);
  g_signal_handlers_disconnect_by_data(self->view_, self);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->offscreen_ != nullptr) {
    GtkWidget* offscreen = std::exchange(self->offscreen_, nullptr);
    gtk_widget_destroy(offscreen);
  }
  self->report_destroyed();
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkNativeWindow*>(data)->state_ = event->new_window_state;
  return FALSE;
}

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

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window manager's close button or Alt+F4: the application decides,
  // and destroys the window itself when it closes.
  auto* self = static_cast<GtkNativeWindow*>(data);
  std::shared_ptr<GtkNativeWindow> keep = self->shared_from_this();
  self->report_close_requested();
  return TRUE;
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

// ---- test control ------------------------------------------------------------------

Json GtkNativeWindow::control_state() {
  return window_state(*this);
}

void GtkNativeWindow::eval_async_function(const std::string& script, ControlTarget::EvalDone done) {
  if (view_ == nullptr) {
    done(false, "no window " + config_.label);
    return;
  }
  gtk::eval_async_function(view_, script, std::move(done));
}

// ---- operations -----------------------------------------------------------------

OpResult<> GtkNativeWindow::center() {
  if (auto ok = alive(); !ok) return ok;
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* native = gtk_widget_get_window(widget);
  GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::unexpected(std::string("no monitor to centre the window on"));
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

OpResult<> GtkNativeWindow::show() {
  return when_alive([this] {
    adopt_view();
    gtk_widget_show(GTK_WIDGET(window_));
  });
}

OpResult<> GtkNativeWindow::hide() {
  return when_alive([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

OpResult<> GtkNativeWindow::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = may_take_focus(gtk_widget_get_visible(GTK_WIDGET(window_))); !ok) return ok;
  // Calls arrive outside any input event; a server timestamp keeps window
  // managers that prevent focus stealing from ignoring the request.
  guint32 time = gtk_get_current_event_time();
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (time == GDK_CURRENT_TIME && native != nullptr && GDK_IS_X11_WINDOW(native)) {
    time = gdk_x11_get_server_time(native);
  }
  gtk_window_present_with_time(window_, time);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

OpResult<> GtkNativeWindow::minimize() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = needs_window_manager(window_manager_supports(GTK_WIDGET(window_), "_NET_WM_STATE_HIDDEN"),
                                     "minimise");
      !ok) {
    return ok;
  }
  gtk_window_iconify(window_);
  return {};
}

OpResult<> GtkNativeWindow::unminimize() {
  return when_alive([this] { gtk_window_deiconify(window_); });
}

OpResult<> GtkNativeWindow::toggle_maximize() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = needs_window_manager(
          window_manager_supports(GTK_WIDGET(window_), "_NET_WM_STATE_MAXIMIZED_VERT"), "maximise");
      !ok) {
    return ok;
  }
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return {};
}

OpResult<> GtkNativeWindow::destroy() {
  return when_alive([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
}

OpResult<> GtkNativeWindow::start_dragging() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = may_be_dragged(gtk_widget_get_mapped(GTK_WIDGET(window_))); !ok) return ok;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(std::string("no pointer to drag the window with"));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return {};
}

OpResult<> GtkNativeWindow::set_skip_taskbar(bool skip) {
  return when_alive([this, skip] {
    gtk_window_set_skip_taskbar_hint(window_, skip);
    gtk_window_set_skip_pager_hint(window_, skip);
    config_.skip_taskbar = skip;
  });
}

// ---- queries ------------------------------------------------------------------------

OpResult<bool> GtkNativeWindow::is_visible() {
  return when_alive([this] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); });
}

OpResult<bool> GtkNativeWindow::is_minimized() {
  return when_alive([this] { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

OpResult<bool> GtkNativeWindow::is_maximized() {
  return when_alive([this] { return static_cast<bool>(gtk_window_is_maximized(window_)); });
}

OpResult<bool> GtkNativeWindow::is_focused() {
  return when_alive([this] { return static_cast<bool>(gtk_window_is_active(window_)); });
}

OpResult<bool> GtkNativeWindow::is_decorated() {
  return when_alive([this] { return static_cast<bool>(gtk_window_get_decorated(window_)); });
}

OpResult<bool> GtkNativeWindow::is_resizable() {
  return when_alive([this] { return static_cast<bool>(gtk_window_get_resizable(window_)); });
}

OpResult<bool> GtkNativeWindow::is_fullscreen() {
  return when_alive([this] { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}

OpResult<bool> GtkNativeWindow::is_always_on_top() {
  return when_alive([this] { return (state_ & GDK_WINDOW_STATE_ABOVE) != 0; });
}

OpResult<bool> GtkNativeWindow::is_enabled() {
  return when_alive([this] { return static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window_))); });
}

OpResult<std::string> GtkNativeWindow::title() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  const char* text = gtk_window_get_title(window_);
  return std::string(text != nullptr ? text : "");
}

OpResult<std::string> GtkNativeWindow::theme() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark;
  if (name != nullptr) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark = dark || std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    g_free(name);
  }
  return std::string(dark ? "dark" : "light");
}

OpResult<double> GtkNativeWindow::scale_factor() {
  return when_alive([this] { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); });
}

OpResult<PhysicalSize> GtkNativeWindow::inner_size() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

OpResult<PhysicalSize> GtkNativeWindow::outer_size() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return std::unexpected("window " + config_.label + " has never been shown");
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  const int scale = gdk_window_get_scale_factor(native);
  return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                      static_cast<std::uint32_t>(frame.height * scale)};
}

OpResult<PhysicalPosition> GtkNativeWindow::inner_position() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return std::unexpected("window " + config_.label + " has never been shown");
  int x = 0;
  int y = 0;
  gdk_window_get_origin(native, &x, &y);
  const int scale = gdk_window_get_scale_factor(native);
  return PhysicalPosition{x * scale, y * scale};
}

OpResult<PhysicalPosition> GtkNativeWindow::outer_position() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return std::unexpected("window " + config_.label + " has never been shown");
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  const int scale = gdk_window_get_scale_factor(native);
  return PhysicalPosition{frame.x * scale, frame.y * scale};
}

OpResult<std::optional<MonitorInfo>> GtkNativeWindow::current_monitor() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return std::optional<MonitorInfo>();
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), native);
  if (monitor == nullptr) return std::optional<MonitorInfo>();
  return std::optional<MonitorInfo>(monitor_info(monitor));
}

}  // namespace fw::gtk
