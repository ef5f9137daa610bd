#pragma once
// What a webview backend does the same whatever its toolkit: its windows by
// label, the event loop's exit code (a quit asked before the loop runs ends it
// at once) and the test control channel's view of the windows.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "framework/backend.hpp"
#include "framework/control_channel.hpp"
#include "framework/window_table.hpp"

namespace fw {

// `Window` is the backend's window (a WebviewWindow).
template <class Window>
class WebviewBackend : public Backend, public ControlTarget {
 public:
  OpResult<std::shared_ptr<NativeWindow>> create_window(const WindowConfig& config) final {
    if (host_ == nullptr) return std::unexpected(std::string("the backend is not initialised"));
    if (windows_.find(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
    auto window = open_window(config);
    if (!window) return std::unexpected(window.error());
    windows_.add(config.label, *window);
    return std::shared_ptr<NativeWindow>(*window);
  }

  int run() final {
    if (!quit_requested_) {
      running_ = true;
      exit_code_ = run_loop();
      running_ = false;
    }
    quit_requested_ = false;
    return exit_code_;
  }

  void quit(int exit_code) final {
    if (!on_main_thread()) {
      post([this, exit_code] { quit(exit_code); });
      return;
    }
    exit_code_ = exit_code;
    if (running_) {
      stop_loop(exit_code);
    } else {
      quit_requested_ = true;  // run() returns at once
    }
  }

  // ControlTarget
  Json window_states() final {
    Json list = Json::array();
    for (const auto& window : windows_.live()) list.push_back(window->control_state());
    return list;
  }

  void eval_in_window(const std::string& label, const std::string& script, EvalDone done) final {
    auto window = windows_.find(label);
    if (!window) {
      done(false, "no window " + label);
      return;
    }
    window->eval_async_function(script, std::move(done));
  }

 protected:
  // The toolkit's window for `config`; its label is free.
  virtual OpResult<std::shared_ptr<Window>> open_window(const WindowConfig& config) = 0;
  // Runs the toolkit's loop until stop_loop; returns the exit code.
  virtual int run_loop() = 0;
  virtual void stop_loop(int exit_code) = 0;
  // The exit code quit() was last given.
  int exit_code() const { return exit_code_; }

  // Opens the channel when the environment names one; call it once the
  // toolkit is up.
  OpResult<> open_control_channel() {
    auto control = ControlChannel::open_from_environment(
        [this](std::function<void()> task) { post(std::move(task)); }, *this);
    if (!control) return std::unexpected(control.error());
    control_ = std::move(*control);
    return {};
  }

  BackendHost* host_ = nullptr;
  std::unique_ptr<ControlChannel> control_;
  WindowTable<Window> windows_;  // main thread only

 private:
  bool running_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace fw
