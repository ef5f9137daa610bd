/*
 * Serves the test control channel on GTK: it reads a window's native state into one JSON entry and
 * runs script in a window's page. `window_state` queries GTK, GDK and WebKit directly on each call
 * and keeps no state of its own. `eval_async_function` moves the completion callback to the heap
 * and passes it to WebKit as user data. `on_eval_done` takes it back, finishes the call, turns the
 * result into JSON and calls the callback once with either the value or an error message.
 */
#include "framework/gtk/control_probe.hpp"

#include <gdk/gdkx.h>

#include <memory>

#include "framework/gtk/gtk_window.hpp"

namespace fw::gtk {
namespace {

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  // The callback was heap-allocated by eval_async_function; owning it here frees it on both the
  // error and the success path.
  std::unique_ptr<ControlTarget::EvalDone> done(static_cast<ControlTarget::EvalDone*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    // When WebKit gives no GError, a fixed message is used so the driver still gets a text error.
    std::string message = error != nullptr ? error->message : "script failed";
    if (error != nullptr) g_error_free(error);
    (*done)(false, message);
    return;
  }
  Json answer = nullptr;
  // An undefined result, a value jsc_value_to_json cannot serialise, and text that does not parse
  // as JSON are all answered as JSON null.
  if (!jsc_value_is_undefined(value)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      Json parsed = Json::parse(text, nullptr, false);
      if (!parsed.is_discarded()) answer = std::move(parsed);
      g_free(text);
    }
  }
  g_object_unref(value);
  (*done)(true, std::move(answer));
}

}  // namespace

Json window_state(GtkNativeWindow& window) {
  GtkWindow* gtk_window = window.gtk_window();
  // A window whose GTK window is gone is still listed under its label, with no state.
  if (gtk_window == nullptr) return control_window_entry(window.label(), std::nullopt);
  GtkWidget* widget = GTK_WIDGET(gtk_window);
  ControlWindowState state;
  gtk_window_get_size(gtk_window, &state.width, &state.height);
  state.visible = gtk_widget_get_visible(widget);
  state.mapped = gtk_widget_get_mapped(widget);
  // Position and X window id exist only once the widget has a GdkWindow; before that x and y keep
  // their defaults and xid stays unset.
  if (GdkWindow* native = gtk_widget_get_window(widget)) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(native, &x, &y);
    state.x = x;
    state.y = y;
    if (GDK_IS_X11_WINDOW(native)) state.xid = static_cast<std::uint64_t>(gdk_x11_window_get_xid(native));
  }
  state.resizable = gtk_window_get_resizable(gtk_window);
  state.decorated = gtk_window_get_decorated(gtk_window);
  state.skip_taskbar = gtk_window_get_skip_taskbar_hint(gtk_window);
  GdkVisual* visual = gtk_widget_get_visual(widget);
  // True only when the widget uses exactly the screen's RGBA visual, which build sets for
  // transparent windows.
  state.rgba_visual =
      visual != nullptr && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
  state.app_paintable = gtk_widget_get_app_paintable(widget);
  const char* uri = window.web_view() != nullptr ? webkit_web_view_get_uri(window.web_view()) : nullptr;
  if (uri != nullptr) state.uri = uri;
  return control_window_entry(window.label(), state);
}

void eval_async_function(WebKitWebView* view, const std::string& script, ControlTarget::EvalDone done) {
  auto* job = new ControlTarget::EvalDone(std::move(done));
  // With no arguments and a null world name the script runs in the page's main world; the string
  // is passed as the source URI.
  webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()),
                                                 nullptr, nullptr, "telvanor-test-control", nullptr,
                                                 on_eval_done, job);
}

}  // namespace fw::gtk
