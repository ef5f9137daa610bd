#pragma once
// The application handle, window handles and the builder.

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/blocking_pool.hpp"

#include "framework/backend.hpp"
#include "framework/context.hpp"
#include "framework/event_listeners.hpp"
#include "framework/invoke.hpp"
#include "framework/lazy_thread_pool.hpp"
#include "framework/plugin.hpp"

namespace fw {

class App;

// The event that announces a close request to the pages that listen for it
// (payload {"label": window}); those pages then close the window themselves.
inline constexpr const char* kCloseRequestedEvent = "window://close-requested";

namespace detail {
struct AppLife {
  std::shared_mutex mutex;
  App* app = nullptr;  // null once the application is being destroyed
};
}  // namespace detail

// The application as a thread that may outlive it holds it (a detached
// thread): the thread uses it only through `with`, which keeps it alive for
// the body's duration and runs nothing once it is gone.
class AppHandle {
 public:
  AppHandle(App& app);  // NOLINT(google-explicit-constructor): any App is a handle

  // Runs `body(app)` while the application lives; false when it is gone.
  // The body must not wait for the main thread.
  template <class F>
  bool with(F&& body) const {
    std::shared_lock<std::shared_mutex> hold(life_->mutex);
    if (life_->app == nullptr) return false;
    std::forward<F>(body)(*life_->app);
    return true;
  }

 private:
  std::shared_ptr<detail::AppLife> life_;
};

// A handle to a window by label. Operations asked from the main thread run at
// once and report their result; asked from another thread they are carried out
// on the main thread later and report success when queued.
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  OpResult<> center();
  OpResult<> show();
  OpResult<> hide();
  OpResult<> set_focus();
  OpResult<> minimize();
  OpResult<> unminimize();
  // A close request: see App::request_close.
  OpResult<> close();
  // Emits an event to every webview of the application.
  OpResult<> emit(const std::string& event, const OrderedJson& payload);

  // The native window; main thread only. Null once it is destroyed.
  std::shared_ptr<NativeWindow> native() const;

 private:
  OpResult<> run(std::function<OpResult<>(NativeWindow&)> op);
  App* app_;
  std::string label_;
};

using SetupHook = std::function<OpResult<>(App&)>;
// Returns whether it handled the call; a call it declines is answered
// "Command {} not found" by the framework.
using InvokeHandler = std::function<bool(App&, InvokeCall)>;

class App final : public BackendHost {
 public:
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Windows that exist now (safe from any thread).
  std::optional<Window> get_window(std::string_view label);
  std::vector<std::string> window_labels() const;

  // Events to every webview / to the webviews of one window. Safe from any
  // thread; delivery happens on the main thread.
  OpResult<> emit(const std::string& event, const OrderedJson& payload);
  OpResult<> emit_to(const std::string& label, const std::string& event, const OrderedJson& payload);

  // Managed state registered with the builder, by type; null when not managed.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

  // The asynchronous runtime, whose threads start with its first task, and
  // its blocking pool, which grows on demand so that a blocked task (an open
  // save dialog) never holds up another. An exception that escapes a task ends
  // that task only.
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  void run_on_main_thread(std::function<void()> task);
  bool on_main_thread() const;

  // Ends the event loop; `run` returns the code. It also ends, with code 0,
  // once the last window is gone.
  void exit(int code);
  int run();

  // A request to close window `label` (main thread): with no page listening
  // for its close request the window is destroyed at once; otherwise the
  // request is announced to those pages, whose handlers decide.
  OpResult<> request_close(const std::string& label);

  AppHandle handle() { return AppHandle(*this); }
  EventListeners& listeners() { return listeners_; }

  const Context& context() const override { return context_; }
  const PackageInfo& package_info() const { return context_.package; }
  Backend& backend() { return *backend_; }
  Plugin* plugin(std::string_view name);

  // BackendHost
  void handle_invoke(InvokeCall call) override;
  void on_close_requested(const std::string& label) override;
  void on_page_replaced(const std::string& label) override;
  void on_window_destroyed(const std::string& label) override;

  // Main thread only.
  std::shared_ptr<NativeWindow> native_window(std::string_view label);

 private:
  friend class Builder;
  friend class AppHandle;
  App(Context context, std::unique_ptr<Backend> backend);
  void route_invoke(InvokeCall call);

  Context context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::type_index, std::any> states_;
  InvokeHandler invoke_handler_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<NativeWindow>, std::less<>> windows_;
  EventListeners listeners_;
  std::shared_ptr<detail::AppLife> life_ = std::make_shared<detail::AppLife>();

  LazyThreadPool tasks_{4};
  BlockingPool blocking_;
};

// How the program ends when the application cannot be built or run: this
// text and the cause on standard error, then this exit code.
inline constexpr const char* kRunFailurePrefix = "error while running the application: ";
inline constexpr int kRunFailureExitCode = 101;

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.emplace_back(std::type_index(typeid(T)), std::any(std::move(state)));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // Initialises the plugins in order, creates the configured windows and runs
  // the setup hook.
  std::expected<std::unique_ptr<App>, std::string> build(Context context, std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::any>> states_;
  SetupHook setup_;
  InvokeHandler invoke_handler_;
};

// The framework's fixed error texts.
std::string command_not_found(std::string_view command);

}  // namespace fw
