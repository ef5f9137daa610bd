/*
 * Runs the application core. App owns the backend, the native windows keyed by label, the plugins
 * and two task pools, and it routes page calls to plugin or application handlers. Window
 * operations, events and closes go to the backend's main thread: they run at once when the caller
 * is already there and are posted otherwise. windows_mutex_ guards the window map and is released
 * before any native window is called. Builder gathers plugins, states and hooks, then build brings
 * up plugins, backend, windows and the setup hook in that order.
 */
#include "framework/app.hpp"

#include <cstdio>

#include "framework/event_plugin.hpp"
#include "framework/json/json_writer.hpp"

namespace fw {

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// ---- Window ---------------------------------------------------------------

std::shared_ptr<NativeWindow> Window::native() const {
  return app_->native_window(label_);
}

// On the main thread the op's own result is returned. From another thread the op is posted,
// success is returned at once, the op's result is dropped, and the window is looked up again when
// the task runs, since it may be gone by then.
OpResult<> Window::run(std::function<OpResult<>(NativeWindow&)> op) {
  if (app_->on_main_thread()) {
    auto native = app_->native_window(label_);
    if (!native) return std::unexpected("window " + label_ + " not found");
    return op(*native);
  }
  // Captures the app pointer and label by value, because the Window may no longer exist when the
  // task runs.
  app_->run_on_main_thread([app = app_, label = label_, op = std::move(op)] {
    if (auto native = app->native_window(label)) (void)op(*native);
  });
  return {};
}

OpResult<> Window::center() {
  return run([](NativeWindow& w) { return w.center(); });
}
OpResult<> Window::show() {
  return run([](NativeWindow& w) { return w.show(); });
}
OpResult<> Window::hide() {
  return run([](NativeWindow& w) { return w.hide(); });
}
OpResult<> Window::set_focus() {
  return run([](NativeWindow& w) { return w.set_focus(); });
}
OpResult<> Window::minimize() {
  return run([](NativeWindow& w) { return w.minimize(); });
}
OpResult<> Window::unminimize() {
  return run([](NativeWindow& w) { return w.unminimize(); });
}
OpResult<> Window::close() {
  // Same split as run: the result is only reported when already on the main thread.
  if (app_->on_main_thread()) return app_->request_close(label_);
  app_->run_on_main_thread([app = app_, label = label_] { (void)app->request_close(label); });
  return {};
}
OpResult<> Window::emit(const std::string& event, const OrderedJson& payload) {
  return app_->emit(event, payload);
}

// ---- AppHandle ------------------------------------------------------------

AppHandle::AppHandle(App& app) : life_(app.life_) {}

// ---- App ------------------------------------------------------------------

namespace {

// Exceptions never leave a pool's thread: one would end the process.
std::function<void()> contained(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  };
}

}  // namespace

App::App(Context context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {
  // Handles reach the app through life_, so they see null once it is destroyed.
  life_->app = this;
}

App::~App() {
  {
    // Waits for the threads that use the application through a handle.
    std::unique_lock<std::shared_mutex> hold(life_->mutex);
    life_->app = nullptr;
  }
  // The pools are joined only after life_->app has been cleared.
  tasks_.join();
  blocking_.join();
}

std::optional<Window> App::get_window(std::string_view label) {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  // A Window holds only the label, so it can outlive the native window; its later operations then
  // report "not found".
  if (windows_.find(label) == windows_.end()) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

std::shared_ptr<NativeWindow> App::native_window(std::string_view label) {
  std::lock_guard<std::mutex> hold(windows_mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

OpResult<> App::emit(const std::string& event, const OrderedJson& payload) {
  // Serialized once, on the caller's thread, for every window.
  std::string text = write_json(payload);
  run_on_main_thread([this, event, text = std::move(text)] {
    // Copies the targets under the lock and delivers after releasing it, so deliver_event never
    // runs with windows_mutex_ held.
    std::vector<std::shared_ptr<NativeWindow>> targets;
    {
      std::lock_guard<std::mutex> hold(windows_mutex_);
      for (const auto& [label, window] : windows_) targets.push_back(window);
    }
    for (const auto& window : targets) window->deliver_event(event, text);
  });
  return {};
}

OpResult<> App::emit_to(const std::string& label, const std::string& event, const OrderedJson& payload) {
  // Checked now so the caller gets the error; the window is looked up again on the main thread.
  if (!get_window(label)) return std::unexpected("window " + label + " not found");
  std::string text = write_json(payload);
  run_on_main_thread([this, label, event, text = std::move(text)] {
    if (auto window = native_window(label)) window->deliver_event(event, text);
  });
  return {};
}

void App::spawn(std::function<void()> task) {
  // contained wraps the task, so an exception it throws is swallowed there.
  tasks_.post(contained(std::move(task)));
}

void App::spawn_blocking(std::function<void()> task) {
  blocking_.post(std::move(task));
}

void App::run_on_main_thread(std::function<void()> task) {
  // On the main thread the task runs synchronously, before this returns.
  if (backend_->on_main_thread()) {
    task();
    return;
  }
  backend_->post(std::move(task));
}

bool App::on_main_thread() const {
  return backend_->on_main_thread();
}

void App::exit(int code) {
  backend_->quit(code);
}

int App::run() {
  return backend_->run();
}

Plugin* App::plugin(std::string_view name) {
  // A linear scan in which the first plugin with that name wins.
  for (auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

void App::handle_invoke(InvokeCall call) {
  // Copied because call is moved into route_invoke.
  Responder responder = call.responder;
  answer_exceptions(responder, [&] { route_invoke(std::move(call)); });
}

void App::route_invoke(InvokeCall call) {
  // Defence in depth: the bridge exists only in application pages, but a call
  // that claims another origin is never served.
  if (!call.caller.local_origin) {
    call.responder.reject("calls are only accepted from the application's own pages");
    return;
  }
  // The form is "plugin:<name>|<command>", so "plugin:dialog|open" names plugin "dialog" and
  // command "open".
  constexpr std::string_view kPluginPrefix = "plugin:";
  if (call.command.starts_with(kPluginPrefix)) {
    std::string_view rest = std::string_view(call.command).substr(kPluginPrefix.size());
    std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) {
      call.responder.reject(command_not_found(call.command));
      return;
    }
    // Permission is checked on the full command string, before the plugin is looked up.
    auto admitted = check_command(context_.permissions, call.command, call.caller);
    if (!admitted) {
      call.responder.reject(admitted.error());
      return;
    }
    std::string plugin_name(rest.substr(0, bar));
    std::string command(rest.substr(bar + 1));
    Plugin* target = plugin(plugin_name);
    if (target == nullptr) {
      call.responder.reject("plugin " + plugin_name + " not found");
      return;
    }
    // handle returns false for a command the plugin does not know.
    if (!target->handle(*this, command, call)) {
      call.responder.reject("plugin " + plugin_name + " has no command " + command);
    }
    return;
  }
  // Copied because call is moved into the handler below.
  Responder responder = call.responder;
  std::string command = call.command;
  // Without a handler every non-plugin command is rejected as not found.
  bool handled = invoke_handler_ && invoke_handler_(*this, std::move(call));
  if (!handled) responder.reject(command_not_found(command));
}

OpResult<> App::request_close(const std::string& label) {
  auto window = native_window(label);
  if (!window) return std::unexpected("window " + label + " not found");
  // The replace error handler turns invalid UTF-8 in the label into U+FFFD instead of throwing.
  const std::string payload =
      OrderedJson{{"label", label}}.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  bool announced = false;
  // Each page listening for this window's close event gets it, and the window stays open; it is
  // destroyed only when no page listens.
  for (const std::string& page : listeners_.webviews_listening(kCloseRequestedEvent, label)) {
    auto listening = native_window(page);
    if (!listening) continue;
    listening->deliver_event(kCloseRequestedEvent, payload);
    announced = true;
  }
  if (announced) return {};
  return window->destroy();
}

void App::on_close_requested(const std::string& label) {
  (void)request_close(label);
}

void App::on_page_replaced(const std::string& label) {
  // Listeners registered by the page that was replaced are dropped.
  listeners_.forget_webview(label);
}

void App::on_window_destroyed(const std::string& label) {
  std::shared_ptr<NativeWindow> gone;
  bool last = false;
  {
    std::lock_guard<std::mutex> hold(windows_mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    // Moved out so that the native window is released after the lock is gone.
    gone = std::move(found->second);
    windows_.erase(found);
    last = windows_.empty();
  }
  listeners_.forget_webview(label);
  // Nothing is left to show: the process ends as a closed application does.
  if (last) exit(0);
}

// ---- Builder --------------------------------------------------------------

Builder::Builder() {
  // The event plugin always comes first in the plugin list.
  plugins_.push_back(make_event_plugin());
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context,
                                                                std::unique_ptr<Backend> backend) {
  if (!backend) return std::unexpected(std::string("no backend"));
  std::unique_ptr<App> app(new App(std::move(context), std::move(backend)));
  // States move into the app, and the builder's map is left empty.
  for (auto& [type, state] : states_) app->states_.emplace(type, std::move(state));
  states_.clear();
  app->invoke_handler_ = std::move(invoke_handler_);
  app->plugins_ = std::move(plugins_);

  for (auto& plugin : app->plugins_) {
    // Order is before_backend for each plugin, backend initialize, plugin initialize, windows,
    // then setup; the first failure returns its error, and the partly built app is destroyed by
    // its unique_ptr.
    if (auto ready = plugin->before_backend(app->context_); !ready) {
      return std::unexpected("plugin " + plugin->name() + " failed to initialize: " + ready.error());
    }
  }
  if (auto ready = app->backend_->initialize(*app); !ready) return std::unexpected(ready.error());
  for (auto& plugin : app->plugins_) {
    if (auto ready = plugin->initialize(*app); !ready) {
      return std::unexpected("plugin " + plugin->name() + " failed to initialize: " + ready.error());
    }
  }
  for (const WindowConfig& config : app->context_.config.windows) {
    // Windows whose config has create set to false are skipped.
    if (!config.create) continue;
    auto window = app->backend_->create_window(config);
    if (!window) return std::unexpected("window " + config.label + ": " + window.error());
    std::lock_guard<std::mutex> hold(app->windows_mutex_);
    app->windows_[config.label] = std::move(*window);
  }
  if (setup_) {
    if (auto done = setup_(*app); !done) return std::unexpected(done.error());
  }
  return app;
}

}  // namespace fw
