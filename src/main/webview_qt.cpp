/*
 * Creates the qt webview backend, and the qt desktop services when built with them or empty
 * services otherwise.
 */
#include "framework/qt/qt_backend.hpp"
#include "main/webview.hpp"
#if TELVANOR_DESKTOP_SERVICES
#include "framework/qt_desktop/desktop_services.hpp"
#endif

namespace telvanor {

std::unique_ptr<fw::Backend> make_webview_backend(platform::UrlOpener& opener) {
  fw::QtBackendOptions options;
  // The result of open is discarded, so an external address that fails to open goes unreported.
  options.open_external = [&opener](const std::string& url) { (void)opener.open(url); };
  return fw::make_qt_backend(std::move(options));
}

fw::DesktopServices webview_desktop_services() {
#if TELVANOR_DESKTOP_SERVICES
  return fw::qt_desktop::desktop_services();
#else
  return {};
#endif
}

}  // namespace telvanor
