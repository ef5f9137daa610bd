// The baseline of the GTK program's launch figures: what the program shows,
// with nothing of its own. An undecorated 520 x 760 WebKitGTK window with a
// small page is shown at once, as the splash is; an undecorated 1600 x 950 one
// loads its page hidden meanwhile and is shown a little after that page has
// loaded, then the small window closes, as the splash hands over to the main
// window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bare_window_timing.hpp"

namespace {

struct Windows {
  GtkWidget* small = nullptr;
  GtkWidget* large = nullptr;
  bool handed_over = false;
};

GtkWidget* window_with_view(int width, int height, bool resizable, const char* text) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), resizable ? TRUE : FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* html = g_strdup_printf(
      "<!doctype html><html><body style='background:#1e1f22;color:#fff'><p>%s</p></body></html>", text);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
  g_free(html);
  gtk_widget_show(view);
  return window;
}

gboolean close_small(gpointer data) {
  auto* windows = static_cast<Windows*>(data);
  gtk_widget_destroy(windows->small);
  return G_SOURCE_REMOVE;
}

gboolean show_large(gpointer data) {
  auto* windows = static_cast<Windows*>(data);
  gtk_widget_show(windows->large);
  g_timeout_add(bare_window::kCloseSmallAfterMs, close_small, windows);
  return G_SOURCE_REMOVE;
}

void on_large_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* windows = static_cast<Windows*>(data);
  if (event != WEBKIT_LOAD_FINISHED || windows->handed_over) return;
  windows->handed_over = true;
  g_timeout_add(bare_window::kShowLargeAfterLoadMs, show_large, windows);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Windows windows;
  windows.small = window_with_view(bare_window::kSmallWidth, bare_window::kSmallHeight, false, "Chargement…");
  gtk_widget_show(windows.small);
  windows.large = window_with_view(bare_window::kLargeWidth, bare_window::kLargeHeight, true, "Bienvenue.");
  g_signal_connect(gtk_bin_get_child(GTK_BIN(windows.large)), "load-changed", G_CALLBACK(on_large_load),
                   &windows);
  g_signal_connect(windows.large, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
