#pragma once
// One application window: a GtkWindow holding one WebKitWebView, configured
// from its WindowConfig, with the page bridge of that webview. The class is
// written in three files: gtk_window.cpp (set-up, operations and queries of
// the window), gtk_window_page.cpp (the page: content, navigation,
// permissions, bridge) and gtk_window_control.cpp (what the test control
// channel sees and runs).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/webview_window.hpp"

namespace fw::gtk {

struct WindowServices {
  BackendHost* host = nullptr;
  WebKitWebContext* web_context = nullptr;
  // Keeps every top-frame document but the application's out (see top_frame_filter.hpp).
  WebKitUserContentFilter* top_frame_filter = nullptr;
  // Opens a web address in the desktop's browser.
  std::function<void(const std::string&)> open_external;
};

class GtkNativeWindow final : public WebviewWindow<WindowServices>,
                              public std::enable_shared_from_this<GtkNativeWindow> {
 public:
  static OpResult<std::shared_ptr<GtkNativeWindow>> create(const WindowConfig& config,
                                                           WindowServices services);
  ~GtkNativeWindow() override;
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  OpResult<> center() override;
  OpResult<> show() override;
  OpResult<> hide() override;
  OpResult<> set_focus() override;
  OpResult<> minimize() override;
  OpResult<> unminimize() override;
  OpResult<> toggle_maximize() override;
  OpResult<> destroy() override;
  OpResult<> start_dragging() override;
  OpResult<> set_skip_taskbar(bool skip) override;

  OpResult<bool> is_visible() override;
  OpResult<bool> is_minimized() override;
  OpResult<bool> is_maximized() override;
  OpResult<bool> is_focused() override;
  OpResult<bool> is_decorated() override;
  OpResult<bool> is_resizable() override;
  OpResult<bool> is_fullscreen() override;
  OpResult<bool> is_always_on_top() override;
  OpResult<bool> is_enabled() override;
  OpResult<std::string> title() override;
  OpResult<std::string> theme() override;
  OpResult<double> scale_factor() override;
  OpResult<PhysicalSize> inner_size() override;
  OpResult<PhysicalSize> outer_size() override;
  OpResult<PhysicalPosition> inner_position() override;
  OpResult<PhysicalPosition> outer_position() override;
  OpResult<std::optional<MonitorInfo>> current_monitor() override;

  // Main thread; null once the window is destroyed.
  GtkWindow* gtk_window() const { return window_; }
  bool alive_natively() const override { return window_ != nullptr; }
  WebKitWebView* web_view() const { return view_; }

  // The page.
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void eval_script(const std::string& script) override;
  // Loads `uri` in the top frame as a navigation of the program's own: one
  // that the view is told to make directly counts as asked for by no page
  // of ours when it lands on one of our pages without a user gesture.
  void load(const std::string& uri);

  // The test control.
  Json control_state() override;
  void eval_async_function(const std::string& script, ControlTarget::EvalDone done) override;

 private:
  explicit GtkNativeWindow(const WindowConfig& config, WindowServices services);
  OpResult<> build();
  void adopt_view();
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);

  // The page: its parts of the set-up, in build()'s order (the content and
  // its bridge before the window, the view after it, its signals last), then
  // its events.
  OpResult<> build_page_content();
  void build_page_view();
  void connect_page_signals();
  void load_page();
  NavigationVerdict judge_navigation_action(WebKitNavigationAction* action, const std::string& uri);
  void on_script_message(std::string_view text);
  void settle(std::uint64_t generation, std::uint64_t id, bool ok, const std::string& json_text);
  void evaluate(const std::string& script);
  static void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // owned reference
  // Until a hidden window is first shown its webview lives in an offscreen
  // window: a page in an unmapped widget counts as hidden and gets no
  // animation frames, and the main page must start up before it is shown.
  GtkWidget* offscreen_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  std::string committed_uri_;          // the top-level document's address
  std::string native_load_;            // the page we asked the view to load, until its action
  std::string foreign_navigation_;     // our page last asked for by a frame of another origin
  std::uint64_t page_generation_ = 0;  // advances with every committed document
  std::string bridge_key_;             // what the bridge's script writes before every message
};

}  // namespace fw::gtk
