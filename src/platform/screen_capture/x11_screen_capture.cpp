/*
 * Implements ScreenCaptureLibrary on X11 around one Session shared by all threads behind a mutex.
 * Every public call goes through with_display, which opens the connection when there is none or it
 * broke, and turns exceptions into error text. Monitor calls read a fresh listing each time.
 * Screenshots go through a ScreenGrabber made on first use, and window screenshots go through
 * WindowPixmaps when the server supports them. image_of copies the grabbed pixels into an owned
 * Image, while hand_over lends them to a consumer under the lock. hold_window and release_window
 * count holds, so a held window's pixmap stays between grabs.
 */
#include "platform/screen_capture/x11_screen_capture.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_monitors.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"
#include "platform/screen_capture/x11_window_pixmap.hpp"
#include "platform/screen_capture/x11_windows.hpp"

namespace platform {
namespace {

class X11ScreenCapture final : public ScreenCaptureLibrary {
 public:
  CaptureResult<std::vector<MonitorHandle>> list_monitors() override {
    // Handle values are RandR name atoms, or the unnamed base plus a position, exactly as
    // x11::list_monitors gives them.
    return with_display([](Session& s) -> CaptureResult<std::vector<MonitorHandle>> {
      auto monitors = x11::list_monitors(*s.connection);
      if (!monitors) return std::unexpected(std::move(monitors.error()));
      std::vector<MonitorHandle> handles;
      for (const x11::Monitor& monitor : *monitors) handles.push_back({monitor.handle});
      return handles;
    });
  }
  CaptureResult<std::uint32_t> monitor_width(MonitorHandle monitor) override {
    // Each call reads a fresh listing. A handle that is no longer listed fails with the
    // unplugged-monitor text.
    return with_monitor(monitor, [](const x11::Monitor& m) { return m.width; });
  }
  CaptureResult<std::uint32_t> monitor_height(MonitorHandle monitor) override {
    return with_monitor(monitor, [](const x11::Monitor& m) { return m.height; });
  }
  CaptureResult<std::optional<std::string>> monitor_name(MonitorHandle monitor) override {
    // The only monitor query that pays the extra round trip for the name atom.
    return with_monitor(
        monitor, [](const x11::Monitor& m) { return m.name; }, x11::MonitorName::kRead);
  }
  CaptureResult<bool> monitor_is_primary(MonitorHandle monitor) override {
    return with_monitor(monitor, [](const x11::Monitor& m) { return m.primary; });
  }
  CaptureResult<Image> monitor_screenshot(MonitorHandle monitor) override {
    // The grabbed pixels live in grabber memory and are copied into the Image before the lock is
    // released.
    return image_of([monitor](Session& s) { return grab_monitor(s, monitor); });
  }
  CaptureResult<void> use_monitor_screenshot(MonitorHandle monitor, const ScreenshotConsumer& use) override {
    return hand_over([monitor](Session& s) { return grab_monitor(s, monitor); }, use);
  }

  CaptureResult<std::vector<WindowHandle>> list_windows() override {
    return with_display([](Session& s) -> CaptureResult<std::vector<WindowHandle>> {
      auto windows = x11::list_client_windows(*s.connection);
      if (!windows) return std::unexpected(std::move(windows.error()));
      std::vector<WindowHandle> handles;
      // Each window id is stored as the handle value; id_of narrows it back.
      for (xcb_window_t window : *windows) handles.push_back({window});
      return handles;
    });
  }
  CaptureResult<std::string> window_title(WindowHandle window) override {
    return with_display([window](Session& s) { return x11::window_title(*s.connection, id_of(window)); });
  }
  CaptureResult<std::string> window_app_name(WindowHandle window) override {
    return with_display([window](Session& s) { return x11::window_app_name(*s.connection, id_of(window)); });
  }
  CaptureResult<std::uint32_t> window_width(WindowHandle window) override {
    return with_frame(window, [](const x11::FrameRect& r) { return r.width; });
  }
  CaptureResult<std::uint32_t> window_height(WindowHandle window) override {
    return with_frame(window, [](const x11::FrameRect& r) { return r.height; });
  }
  CaptureResult<Image> window_screenshot(WindowHandle window) override {
    return image_of([window](Session& s) { return grab_window(s, window); });
  }
  CaptureResult<void> use_window_screenshot(WindowHandle window, const ScreenshotConsumer& use) override {
    return hand_over([window](Session& s) { return grab_window(s, window); }, use);
  }
  void hold_window(WindowHandle window) override {
    (void)with_display([window](Session& s) -> CaptureResult<void> {
      // Holds are not deduplicated: holding a window twice takes two releases.
      s.held.push_back(window);
      return {};
    });
  }
  void release_window(WindowHandle window) override {
    (void)with_display([window](Session& s) -> CaptureResult<void> {
      auto at = std::find(s.held.begin(), s.held.end(), window);
      // A release without a matching hold does nothing.
      if (at == s.held.end()) return {};
      s.held.erase(at);
      // Only the last release of a window frees its pixmap, and only when pixmaps were ever made.
      if (std::find(s.held.begin(), s.held.end(), window) != s.held.end() || !s.pixmaps) return {};
      // The frame is looked up again. If the window is gone by then, nothing is released.
      if (auto frame = x11::window_frame(*s.connection, id_of(window))) s.pixmaps->release(frame->frame);
      return {};
    });
  }

 private:
  struct Session {
    // Declared first, so it is destroyed after the grabber and pixmaps, which are built on it. The
    // grabber keeps a reference to it.
    std::unique_ptr<x11::Connection> connection;
    std::unique_ptr<x11::ScreenGrabber> grabber;
    std::unique_ptr<x11::WindowPixmaps> pixmaps;
    std::vector<WindowHandle> held;            // once per hold_window not yet released
    std::optional<x11::Monitor> last_monitor;  // where the last monitor grabbed was
  };

  // Handles carry the 32-bit X window id in a wider value.
  static xcb_window_t id_of(WindowHandle window) { return static_cast<xcb_window_t>(window.value); }

  // The session's grabber, made on first use. Its grabbed pixels stay valid
  // until its next grab.
  static x11::ScreenGrabber& grabber_of(Session& s) {
    if (!s.grabber) s.grabber = std::make_unique<x11::ScreenGrabber>(*s.connection);
    return *s.grabber;
  }
  static CaptureResult<x11::GrabbedImage> grab_monitor(Session& s, MonitorHandle monitor) {
    // A single last_monitor serves every monitor. Alternating between two monitors discards the
    // guess on each call, since grab_monitor drops a record for another handle.
    return x11::grab_monitor(*s.connection, grabber_of(s), monitor.value, s.last_monitor);
  }
  static x11::WindowPixmaps& pixmaps_of(Session& s) {
    if (!s.pixmaps) s.pixmaps = std::make_unique<x11::WindowPixmaps>(*s.connection);
    return *s.pixmaps;
  }
  // The window's own pixels; the screen under it only where the server
  // cannot give them (no Composite).
  static CaptureResult<x11::GrabbedImage> grab_window(Session& s, WindowHandle window) {
    auto frame = x11::window_frame(*s.connection, id_of(window));
    if (!frame) return std::unexpected(std::move(frame.error()));
    x11::WindowPixmaps& pixmaps = pixmaps_of(s);
    // A window that is not viewable fails, after WindowPixmaps is told it is hidden.
    if (!frame->viewable) {
      pixmaps.note_hidden(frame->frame);
      return std::unexpected(std::string("fenêtre non affichée"));
    }
    // Without pixmap support, the screen area under the frame is grabbed, including anything that
    // covers the window.
    if (!pixmaps.available()) return grabber_of(s).grab(frame->x, frame->y, frame->width, frame->height);
    auto image = pixmaps.grab(grabber_of(s), *frame, id_of(window));
    // The pixels stay in the grabber's memory when the redirection goes.
    if (std::find(s.held.begin(), s.held.end(), window) == s.held.end()) pixmaps.release(frame->frame);
    return image;
  }

  // A grab's pixels as an image of their own.
  template <class Grab>
  CaptureResult<Image> image_of(Grab grab) {
    return with_display([&](Session& s) -> CaptureResult<Image> {
      auto grabbed = grab(s);
      if (!grabbed) return std::unexpected(std::move(grabbed.error()));
      // Copies the pixels while the lock still keeps the grabber's memory unchanged.
      return x11::to_image(*grabbed);
    });
  }

  // A grab's pixels handed to `use` while the session still holds them.
  template <class Grab>
  CaptureResult<void> hand_over(Grab grab, const ScreenshotConsumer& use) {
    return with_display([&](Session& s) -> CaptureResult<void> {
      auto grabbed = grab(s);
      if (!grabbed) return std::unexpected(std::move(grabbed.error()));
      // use runs under the lock. Since std::mutex is not recursive, a consumer that calls back
      // into this object would deadlock.
      x11::hand_to(*grabbed, use);
      return {};
    });
  }

  // Runs `body` on a live connection, opening one when there is none or the
  // last one broke. Calls are serialised: one connection serves every thread.
  template <class F>
  auto with_display(F body) -> std::invoke_result_t<F, Session&> {
    using Result = std::invoke_result_t<F, Session&>;
    // One lock for the whole call: a connection check, a reopen and the body never interleave with
    // another thread.
    std::lock_guard<std::mutex> hold(mutex_);
    try {
      if (!session_.connection || session_.connection->broken()) {
        // The redirections went with the broken connection.
        session_.pixmaps.reset();
        session_.grabber.reset();
        // A place remembered on another connection is forgotten, so the next monitor grab gets no
        // early guess.
        session_.last_monitor.reset();
        session_.connection.reset();
        auto opened = x11::Connection::open();
        // Builds the error for whatever CaptureResult type body returns.
        if (!opened) return Result(std::unexpect, std::move(opened.error()));
        session_.connection = std::move(*opened);
      }
      return body(session_);
    } catch (const std::exception& error) {
      // Exceptions such as std::bad_alloc become error text instead of leaving the library.
      return Result(std::unexpect, std::string("échec de la capture : ") + error.what());
    }
  }

  template <class F>
  auto with_monitor(MonitorHandle monitor, F read, x11::MonitorName name = x11::MonitorName::kSkip)
      -> CaptureResult<std::invoke_result_t<F, const x11::Monitor&>> {
    using Value = std::invoke_result_t<F, const x11::Monitor&>;
    return with_display([&](Session& s) -> CaptureResult<Value> {
      // The name is read only when the caller passed kRead.
      auto found = x11::find_monitor(*s.connection, monitor.value, name);
      if (!found) return std::unexpected(std::move(found.error()));
      return read(*found);
    });
  }

  template <class F>
  CaptureResult<std::uint32_t> with_frame(WindowHandle window, F read) {
    return with_display([&](Session& s) -> CaptureResult<std::uint32_t> {
      // Reads the window's frame fresh on every call.
      auto frame = x11::window_frame(*s.connection, id_of(window));
      if (!frame) return std::unexpected(std::move(frame.error()));
      return read(*frame);
    });
  }

  std::mutex mutex_;
  Session session_;
};

}  // namespace

// Nothing connects here; the first call opens the display.
std::unique_ptr<ScreenCaptureLibrary> make_x11_screen_capture() {
  return std::make_unique<X11ScreenCapture>();
}

}  // namespace platform
