/*
 * Lets tests drive real GTK and WebKit windows by pumping the default GLib main context by hand.
 * spin_until is the core: spin_for, run_script and wait_loaded each hand it a predicate, and it
 * runs loop iterations until that predicate holds or a deadline passes. run_script starts an
 * asynchronous script call whose callback writes into a struct on run_script's own stack, so
 * run_script must not return before that callback has run. The two config functions build the
 * window descriptions that the tests open.
 */
#include "gtk_fixture.hpp"

#include <glib.h>

namespace gtk_test {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The deadline is checked only between iterations, so a false result can come up to one
    // iteration after the timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Wake up now and then so that the deadline is seen without events.
    bool fired = false;
    // g_main_context_iteration with TRUE blocks until some source is ready. This 20 ms timer makes
    // sure one is, so the loop re-checks the deadline at least that often.
    guint tick = g_timeout_add(
        20,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    // If another event woke the loop first, the timer is still pending and points at the local
    // `fired`, so it is removed before that variable goes away. If it did fire, it returned
    // G_SOURCE_REMOVE and is already gone.
    if (!fired) g_source_remove(tick);
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // The extra second keeps the deadline from ending the spin before `until`. For example, 500 ms
  // gives until = now+500 and deadline = now+1500.
  spin_until([until] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
}

ScriptResult run_script(WebKitWebView* view, const std::string& body) {
  struct Pending {
    bool done = false;
    ScriptResult result;
  } pending;
  // No arguments and no world name are passed, so the body runs in the page's main world. The
  // callback receives &pending, which lives on this stack frame.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, "gtk-test", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        state->done = true;
        if (value == nullptr) {
          // The message is copied into the std::string before the GError is freed.
          state->result.error = error != nullptr ? error->message : "script failed";
          if (error != nullptr) g_error_free(error);
          return;
        }
        state->result.ok = true;
        // An undefined result leaves `value` as its default null Json.
        if (!jsc_value_is_undefined(value)) {
          char* text = jsc_value_to_json(value, 0);
          if (text != nullptr) {
            // With exceptions off, text that does not parse gives a discarded Json rather than a
            // throw.
            state->result.value = fw::Json::parse(text, nullptr, false);
            g_free(text);
          }
        }
        g_object_unref(value);
      },
      &pending);
  // The first wait uses the default 20 s bound.
  if (!spin_until([&] { return pending.done; })) {
    // The callback still owns `pending`; keep spinning until it lets go.
    spin_until([&] { return pending.done; }, 60s);
    // This overwrites whatever the callback stored during the extra wait, so a late answer still
    // reports a timeout.
    pending.result.ok = false;
    pending.result.error = "script timed out";
  }
  return pending.result;
}

bool wait_loaded(WebKitWebView* view) {
  // The non-null URI rules out a view that has never started a load, which also reports not
  // loading.
  return spin_until(
      [view] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr; });
}

fw::WindowConfig splash_window_config() {
  fw::WindowConfig config;
  config.label = "splashscreen";
  config.url = "splash.html";
  config.title = "Telvanor Desktop";
  config.width = 520;
  config.height = 760;
  config.center = true;
  config.resizable = false;
  config.transparent = true;
  config.visible = true;
  config.decorations = false;
  config.skip_taskbar = true;
  config.shadow = false;
  return config;
}

fw::WindowConfig main_window_config() {
  fw::WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.title = "Telvanor Desktop";
  config.width = 1600;
  config.height = 950;
  config.min_width = 1200;
  config.min_height = 760;
  config.center = true;
  config.resizable = true;
  config.visible = false;
  config.decorations = false;
  return config;
}

}  // namespace gtk_test
