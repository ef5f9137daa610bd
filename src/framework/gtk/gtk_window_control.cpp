/*
 * Answers the test control channel for one window, taking its state from the control probe and
 * running scripts in its webview.
 */
#include "framework/gtk/gtk_window.hpp"

#include <utility>

#include "framework/gtk/control_probe.hpp"

namespace fw::gtk {

Json GtkNativeWindow::control_state() {
  return window_state(*this);
}

void GtkNativeWindow::eval_async_function(const std::string& script, ControlTarget::EvalDone done) {
  // Once the window is destroyed the view is null, but the callback is still called, with a
  // failure naming the window's label.
  if (view_ == nullptr) {
    done(false, "no window " + config_.label);
    return;
  }
  gtk::eval_async_function(view_, script, std::move(done));
}

}  // namespace fw::gtk
