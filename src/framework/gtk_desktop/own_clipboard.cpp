#include "framework/gtk_desktop/own_clipboard.hpp"

#include <gtk/gtk.h>

namespace fw::gtk_desktop {

std::optional<std::expected<std::string, std::string>> own_clipboard_text() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  // GDK knows the owner only when it is one of this process's windows.
  GdkWindow* owner = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (owner == nullptr) return std::nullopt;
  // GTK hands a widget's own selection over directly, without a round trip
  // through the display and without running its loop; a window without a
  // widget would need one, so the reader asks the display instead.
  gpointer widget = nullptr;
  gdk_window_get_user_data(owner, &widget);
  if (widget == nullptr) return std::nullopt;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return std::unexpected(std::string());
  std::string result(text);
  g_free(text);
  return result;
}

}  // namespace fw::gtk_desktop
