#pragma once
// What a windowing backend provides to the portable core. The core calls these
// only on the main thread (the thread that runs `run`), except `post`, which
// any thread may call.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/config.hpp"
#include "framework/invoke.hpp"

namespace fw {

class Context;

template <class T = void>
using OpResult = std::expected<T, std::string>;

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct MonitorInfo {
  std::string name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
};

// One native window with its webview. Every operation may fail with a text.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual const std::string& label() const = 0;

  virtual OpResult<> center() = 0;
  virtual OpResult<> show() = 0;
  virtual OpResult<> hide() = 0;
  virtual OpResult<> set_focus() = 0;
  virtual OpResult<> minimize() = 0;
  virtual OpResult<> unminimize() = 0;
  virtual OpResult<> toggle_maximize() = 0;
  // Destroys the window at once, without asking the page; the backend then
  // reports it through BackendHost::on_window_destroyed. A request to close
  // (the window manager's, or a page's "close") is the core's to decide: see
  // BackendHost::on_close_requested.
  virtual OpResult<> destroy() = 0;
  virtual OpResult<> start_dragging() = 0;
  virtual OpResult<> set_skip_taskbar(bool skip) = 0;

  virtual OpResult<bool> is_visible() = 0;
  virtual OpResult<bool> is_minimized() = 0;
  virtual OpResult<bool> is_maximized() = 0;
  virtual OpResult<bool> is_focused() = 0;
  virtual OpResult<bool> is_decorated() = 0;
  virtual OpResult<bool> is_resizable() = 0;
  virtual OpResult<bool> is_fullscreen() = 0;
  virtual OpResult<bool> is_always_on_top() = 0;
  virtual OpResult<bool> is_enabled() = 0;
  virtual OpResult<std::string> title() = 0;
  virtual OpResult<std::string> theme() = 0;  // "light" or "dark"
  virtual OpResult<double> scale_factor() = 0;
  virtual OpResult<PhysicalSize> inner_size() = 0;
  virtual OpResult<PhysicalSize> outer_size() = 0;
  virtual OpResult<PhysicalPosition> inner_position() = 0;
  virtual OpResult<PhysicalPosition> outer_position() = 0;
  virtual OpResult<std::optional<MonitorInfo>> current_monitor() = 0;

  // Delivers a native event to the page's listeners (JSON text payload).
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
  // Runs script in the page (tests and the framework's own plumbing).
  virtual void eval_script(const std::string& script) = 0;
};

// Calls from the backend into the application, on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual void handle_invoke(InvokeCall call) = 0;
  // The window manager asked to close window `label` (its close button,
  // Alt+F4: WM_DELETE_WINDOW on X11). The backend keeps the window as it is
  // (GTK: "delete-event" returns TRUE; Qt: closeEvent ignores the event) and
  // reports it here; the core either destroys the window at once through
  // NativeWindow::destroy, or hands the decision to the page's close handlers,
  // which destroy it themselves unless one of them prevents it.
  virtual void on_close_requested(const std::string& label) = 0;
  // The webview of window `label` committed a new document: the previous
  // document's event listeners are gone with it. Report it before the new
  // document's scripts run (GTK: WEBKIT_LOAD_COMMITTED).
  virtual void on_page_replaced(const std::string& label) = 0;
  // Window `label` no longer exists. The process ends (code 0) once the last
  // window is gone, so a backend must not quit its loop on its own for that.
  virtual void on_window_destroyed(const std::string& label) = 0;
  virtual const Context& context() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called once, on the main thread, before any window is created. A backend
  // touches its toolkit and the display here and not before (not in its
  // constructor): a second launch hands over and ends before this is called,
  // so it works without a display.
  virtual OpResult<> initialize(BackendHost& host) = 0;
  virtual OpResult<std::shared_ptr<NativeWindow>> create_window(const WindowConfig& config) = 0;
  // Runs the event loop until `quit`; returns the exit code given to it.
  virtual int run() = 0;
  virtual void quit(int exit_code) = 0;
  // Queues `task` to run on the main thread. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  virtual OpResult<std::vector<MonitorInfo>> monitors() = 0;
  virtual OpResult<std::optional<MonitorInfo>> primary_monitor() = 0;
  virtual OpResult<PhysicalPosition> cursor_position() = 0;
};

}  // namespace fw
