/*
 * Creates the gtk webview backend, which leaves the URL opener unused, and the gtk desktop
 * services.
 */
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk_desktop/desktop_services.hpp"
#include "main/webview.hpp"

namespace telvanor {

std::unique_ptr<fw::Backend> make_webview_backend(platform::UrlOpener&) {
  return fw::make_gtk_backend();
}

fw::DesktopServices webview_desktop_services() {
  return fw::gtk_desktop::desktop_services();
}

}  // namespace telvanor
