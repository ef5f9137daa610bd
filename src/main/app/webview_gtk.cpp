/*
 * GTK builds of the webview hooks, each returning the GTK backend or a GTK desktop, clipboard or
 * save-dialog service. The backend factory ignores the URL opener it is given.
 */
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk_desktop/desktop_services.hpp"
#include "framework/gtk_desktop/own_clipboard.hpp"
#include "main/app/webview.hpp"

namespace telvanor {

std::unique_ptr<fw::Backend> make_webview_backend(platform::UrlOpener&) {
  return fw::make_gtk_backend();
}

fw::DesktopServices webview_desktop_services() {
  return fw::gtk_desktop::desktop_services();
}

platform::OwnClipboardText webview_own_clipboard_text() {
  return fw::gtk_desktop::own_clipboard_text;
}

std::unique_ptr<platform::SaveDialog> make_webview_save_dialog() {
  return platform::make_gtk_save_dialog();
}

}  // namespace telvanor
