/*
 * Qt builds of the webview hooks, returning the Qt backend and the Qt desktop, clipboard and
 * save-dialog services.
 */
#include "framework/qt/qt_backend.hpp"
#include "framework/qt_desktop/desktop_services.hpp"
#include "framework/qt_desktop/own_clipboard.hpp"
#include "main/app/webview.hpp"

namespace telvanor {

std::unique_ptr<fw::Backend> make_webview_backend(platform::UrlOpener& opener) {
  fw::QtBackendOptions options;
  // The lambda captures the opener by reference, so it must outlive the backend. The result of the
  // open call is discarded.
  options.open_external = [&opener](const std::string& url) { (void)opener.open(url); };
  return fw::make_qt_backend(std::move(options));
}

fw::DesktopServices webview_desktop_services() {
  return fw::qt_desktop::desktop_services();
}

platform::OwnClipboardText webview_own_clipboard_text() {
  return fw::qt_desktop::own_clipboard_text;
}

std::unique_ptr<platform::SaveDialog> make_webview_save_dialog() {
  return platform::make_qt_save_dialog();
}

}  // namespace telvanor
