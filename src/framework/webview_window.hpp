#pragma once
// What a window holds and decides whatever its toolkit: its configuration, the
// one origin whose top-level pages get the bridge, the checks an operation
// makes first and the reports to the host.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "framework/app_origin.hpp"
#include "framework/backend.hpp"
#include "framework/context.hpp"
#include "framework/control_channel.hpp"
#include "framework/navigation_policy.hpp"

namespace fw {

// A configured length in whole pixels; a negative one counts as none.
inline int window_units(double value) {
  return static_cast<int>(std::lround(std::max(0.0, value)));
}

namespace detail {
template <class T>
struct OpValue {
  using type = T;
};
template <class T>
struct OpValue<OpResult<T>> {
  using type = T;
};
}  // namespace detail

// `Services` is what the backend hands each window: at least `host`
// (BackendHost*) and `open_external` (opens a web address in the browser),
// besides the toolkit's own handles. Main thread only.
template <class Services>
class WebviewWindow : public NativeWindow {
 public:
  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const { return config_; }

  // Whether the toolkit's window still stands; null handles once it is gone.
  virtual bool alive_natively() const = 0;
  // The test control channel's view of the window and its script runner.
  virtual Json control_state() = 0;
  virtual void eval_async_function(const std::string& script, ControlTarget::EvalDone done) = 0;

 protected:
  WebviewWindow(const WindowConfig& config, Services services)
      : config_(config),
        services_(std::move(services)),
        page_origin_(page_origin(services_.host->context().config)),
        page_address_(page_address(services_.host->context().config, config_.url)) {}

  OpResult<> alive() const {
    if (!alive_natively()) return std::unexpected("window " + config_.label + " is destroyed");
    return {};
  }

  // Carries out `step` (an operation or a query) while the window stands:
  // its result, or why not.
  template <class Step>
  auto when_alive(Step&& step) const -> OpResult<typename detail::OpValue<std::invoke_result_t<Step>>::type> {
    if (auto ok = alive(); !ok) return std::unexpected(ok.error());
    if constexpr (std::is_void_v<std::invoke_result_t<Step>>) {
      std::forward<Step>(step)();
      return {};
    } else {
      return std::forward<Step>(step)();
    }
  }

  OpResult<> may_take_focus(bool visible) const {
    if (!visible) return std::unexpected("window " + config_.label + " is hidden and cannot take the focus");
    if (!config_.focusable) return std::unexpected("window " + config_.label + " does not accept the focus");
    return {};
  }

  OpResult<> may_be_dragged(bool on_screen) const {
    if (!on_screen)
      return std::unexpected("window " + config_.label + " is not on screen and cannot be dragged");
    return {};
  }

  // Minimising and maximising are the window manager's; without one that
  // handles the state, asking for it would change nothing.
  static OpResult<> needs_window_manager(bool handled, const char* what) {
    if (handled) return {};
    return std::unexpected(std::string("the window manager cannot ") + what + " windows");
  }

  bool own_uri(std::string_view uri) const { return is_origin_uri(uri, page_origin_); }

  // Whether a navigation judged `verdict` may go on; one that leaves for the
  // browser is handed to it.
  bool follow(NavigationVerdict verdict, const std::string& uri) {
    if (verdict == NavigationVerdict::kAllow) return true;
    if (verdict == NavigationVerdict::kOpenExternally && services_.open_external) {
      try {
        services_.open_external(uri);
      } catch (...) {
      }
    }
    return false;
  }

  // The host hears of the window's life; nothing it throws reaches the toolkit.
  void report_close_requested() { report(&BackendHost::on_close_requested); }
  void report_page_replaced() { report(&BackendHost::on_page_replaced); }
  void report_destroyed() { report(&BackendHost::on_window_destroyed); }

  WindowConfig config_;
  Services services_;
  std::string page_origin_;  // the only origin whose top-level pages get the bridge
  std::string page_address_;

 private:
  void report(void (BackendHost::*event)(const std::string&)) {
    try {
      (services_.host->*event)(config_.label);
    } catch (...) {
    }
  }
};

}  // namespace fw
