#pragma once
// One application window: a top-level Qt web view configured from its
// WindowConfig, with the page bridge of that view. The class is written in
// three files: qt_window.cpp (set-up, operations and queries of the window),
// qt_window_page.cpp (the page: scripts, navigation, permissions, bridge) and
// qt_window_control.cpp (what the test control channel sees and runs).

#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/qt/web_page.hpp"
#include "framework/webview_window.hpp"

class QWebEngineProfile;
class QWebChannel;

namespace fw::qt {

struct WindowServices {
  BackendHost* host = nullptr;
  QWebEngineProfile* profile = nullptr;
  // Opens a web address in the desktop's browser.
  std::function<void(const std::string&)> open_external;
  // The window class that every window carries (instance, class).
  std::string class_instance;
  std::string class_name;
};

class QtNativeWindow final : public WebviewWindow<WindowServices>,
                             public std::enable_shared_from_this<QtNativeWindow> {
 public:
  static OpResult<std::shared_ptr<QtNativeWindow>> create(const WindowConfig& config,
                                                          WindowServices services);
  ~QtNativeWindow() override;
  QtNativeWindow(const QtNativeWindow&) = delete;
  QtNativeWindow& operator=(const QtNativeWindow&) = delete;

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
  AppView* view() const { return view_.data(); }
  bool alive_natively() const override { return !view_.isNull(); }
  AppPage* page() const { return page_; }
  // Destroys the widgets now (the backend does it before the profile goes).
  void dispose();

  // The page.
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void eval_script(const std::string& script) override;

  // The test control.
  Json control_state() override;
  void eval_async_function(const std::string& script, ControlTarget::EvalDone done) override;

 private:
  QtNativeWindow(const WindowConfig& config, WindowServices services);
  OpResult<> build();
  std::uint32_t native_id() const;
  void apply_unmapped_hints();
  bool on_close_requested();
  void tear_down();

  // The page: its set-up inside the window that build() made, then its events.
  std::optional<std::string> bridge_world_source() const;
  void build_page(const std::string& bridge_source);
  bool own_page() const;
  bool on_main_frame_navigation(const QUrl& url);
  void on_new_window(const QUrl& url);
  void on_url_changed(const QUrl& url);
  void on_feature_permission(const QUrl& origin, int feature);
  QString on_bridge_post(const QString& text);
  void on_new_document();
  void answer(const std::string& document, std::uint64_t id, bool ok, const std::string& json_text);
  void run_in_page(const std::string& script);

  // The test control: results of scripts it runs come back as console
  // messages that carry a marker of this window's own.
  void choose_eval_prefix();
  void on_console_message(const QString& message);

  QPointer<AppView> view_;
  AppPage* page_ = nullptr;  // owned by the view
  QWebChannel* channel_ = nullptr;
  // A hidden window is shown unmapped (not on screen) until first shown for
  // real: a page in a window that was never shown counts as hidden and gets
  // no animation frames, and the main page must start up before it is shown.
  bool offscreen_ = false;
  std::string eval_prefix_;  // marks the control channel's console answers
  std::uint64_t next_eval_ = 1;
  std::map<std::uint64_t, ControlTarget::EvalDone> evals_;
};

}  // namespace fw::qt
