/*
 * Captures an X11 monitor or window on a thread that has its own display connection. start spawns
 * the thread, which opens the connection, grabs one frame and reports through CaptureShared; start
 * hands out a control only after that report, and on a failure it joins the thread and returns the
 * error. The loop delivers that first frame at once, then grabs one frame per interval and wakes
 * early for a quit or a halt. CaptureSession owns the grabbing objects and a scratch buffer shared
 * by every X11Frame, which packs its pixels only when asked. Dropping the control halts and
 * detaches the thread.
 */
#include "platform/continuous_capture/x11_continuous_capture.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/thread.hpp"
#include "platform/continuous_capture/packed_pixels.hpp"
#include "platform/continuous_capture/x11_cursor_overlay.hpp"
#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_monitors.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"
#include "platform/screen_capture/x11_window_pixmap.hpp"
#include "platform/screen_capture/x11_windows.hpp"

namespace platform {
namespace {

using CaptureThread = base::JoinHandle<std::expected<void, std::string>>;

// What the capture thread and its owner share: the halt flag, the thread's
// request queue (it takes requests only while its loop runs) and the start-up
// handshake.
struct CaptureShared {
  std::shared_ptr<std::atomic<bool>> halt = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex;
  std::condition_variable changed;
  bool accepting = false;  // the loop runs and reads requests
  bool quit = false;
  bool started = false;   // the first frame was captured
  bool finished = false;  // the thread body has returned
  // Filled by report_start, or by the thread wrapper when the body ends without reporting; start
  // waits until either this or started is set.
  std::optional<std::string> start_error;
};

class X11Frame final : public CaptureFrame {
 public:
  // scratch is borrowed from the session, so a frame must not outlive it, and packed_buffer may
  // resize it.
  X11Frame(x11::GrabbedImage image, PixelFormat format, std::vector<std::uint8_t>& scratch)
      : image_(image), format_(format), scratch_(scratch) {}

  std::uint32_t width() const override { return image_.width; }
  std::uint32_t height() const override { return image_.height; }
  PixelFormat pixel_format() const override { return format_; }

  std::expected<std::span<const std::uint8_t>, std::string> packed_buffer() override {
    // Packing may work in place, so it happens once per frame.
    if (packed_) return *packed_;
    std::size_t packed_stride = std::size_t{image_.width} * 4;
    std::size_t length = packed_stride * image_.height;
    ChannelPositions channels{image_.layout.red, image_.layout.green, image_.layout.blue};
    // Packed rows are finished in place in the grabbed memory; padded rows are copied out.
    std::uint8_t* target = image_.data;
    // For example, width 1920 gives a packed stride of 7680: a grabbed stride of 7680 is packed in
    // place, and any other stride is packed into scratch.
    if (image_.stride != packed_stride) {
      scratch_.resize(length);
      target = scratch_.data();
    }
    pack_pixels(image_.data, image_.stride, image_.width, image_.height, channels, format_, target);
    // The span points at the grabbed memory or at scratch, and the next frame reuses both, so it
    // holds only until the callback returns.
    packed_ = std::span<const std::uint8_t>(target, length);
    return *packed_;
  }

 private:
  x11::GrabbedImage image_;
  PixelFormat format_;
  std::vector<std::uint8_t>& scratch_;
  std::optional<std::span<const std::uint8_t>> packed_;
};

constexpr std::string_view kWindowHidden = "fenêtre non affichée";

// Where the window is now: windows may move and change size between frames.
// A hidden window's pixmap is made anew when it shows again.
std::expected<x11::FrameRect, std::string> locate_window(x11::Connection& connection,
                                                         x11::WindowPixmaps& pixmaps, std::uint64_t handle) {
  auto frame = x11::window_frame(connection, static_cast<xcb_window_t>(handle));
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (!frame->viewable) {
    pixmaps.note_hidden(frame->frame);
    // run_capture compares against this exact text to tell a hidden window from a closed one.
    return std::unexpected(std::string(kWindowHidden));
  }
  return frame;
}

class CaptureSession {
 public:
  // grabber_, pixmaps_ and cursor_ take the connection by reference; connection_ is declared
  // first, so it is built before them and destroyed after them.
  CaptureSession(std::unique_ptr<x11::Connection> connection, CaptureTarget target,
                 ContinuousCaptureSettings settings)
      : connection_(std::move(connection)),
        grabber_(*connection_),
        pixmaps_(*connection_),
        cursor_(*connection_),
        target_(target),
        settings_(settings) {}

  // One frame of the target, the pointer drawn in when asked.
  std::expected<x11::GrabbedImage, std::string> grab() {
    // Monitors may move between frames too; the grab follows them.
    if (target_.is_monitor()) {
      auto image = x11::grab_monitor(*connection_, grabber_, target_.handle(), monitor_);
      if (!image) return image;
      // monitor_ is read right after the grab for the pointer's origin, so a successful
      // grab_monitor is expected to have set it.
      if (settings_.capture_cursor) cursor_.draw(*image, monitor_->x, monitor_->y);
      return image;
    }
    auto frame = locate_window(*connection_, pixmaps_, target_.handle());
    if (!frame) return std::unexpected(std::move(frame.error()));
    // The window's own pixels, kept redirected for the whole capture; the
    // screen under it only where the server has no Composite.
    auto image = pixmaps_.available()
                     ? pixmaps_.grab(grabber_, *frame, static_cast<xcb_window_t>(target_.handle()))
                     : grabber_.grab(frame->x, frame->y, frame->width, frame->height);
    if (!image) return std::unexpected(std::move(image.error()));
    if (settings_.capture_cursor) cursor_.draw(*image, frame->x, frame->y);
    return image;
  }

  bool target_exists() {
    if (target_.is_monitor()) return true;
    return x11::window_frame(*connection_, static_cast<xcb_window_t>(target_.handle())).has_value();
  }

  std::expected<void, std::string> deliver(x11::GrabbedImage image, const CaptureFrameCallback& on_frame) {
    X11Frame frame(image, settings_.pixel_format, scratch_);
    return on_frame(frame);
  }

 private:
  std::unique_ptr<x11::Connection> connection_;
  x11::ScreenGrabber grabber_;
  x11::WindowPixmaps pixmaps_;  // gives its redirections back when the capture ends
  x11::CursorOverlay cursor_;
  CaptureTarget target_;
  ContinuousCaptureSettings settings_;
  std::optional<x11::Monitor> monitor_;  // where the monitor was at the last grab
  std::vector<std::uint8_t> scratch_;
};

// Either outcome wakes start, which waits for started or start_error; a success also opens the
// request queue by setting accepting.
void report_start(CaptureShared& shared, std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(shared.mutex);
  if (error) {
    shared.start_error = std::move(error);
  } else {
    shared.started = true;
    shared.accepting = true;
  }
  shared.changed.notify_all();
}

std::expected<void, std::string> run_capture(CaptureShared& shared, CaptureTarget target,
                                             ContinuousCaptureSettings settings,
                                             CaptureFrameCallback on_frame) {
  auto connection = x11::Connection::open();
  if (!connection) {
    report_start(shared, connection.error());
    return std::unexpected(connection.error());
  }
  CaptureSession session(std::move(*connection), target, settings);
  auto first = session.grab();
  if (!first) {
    report_start(shared, first.error());
    return std::unexpected(first.error());
  }
  report_start(shared, std::nullopt);

  // A zero or negative setting is raised to one microsecond, so each deadline lies after the start
  // of its own frame.
  const auto interval = std::max(settings.min_update_interval, std::chrono::microseconds(1));
  auto next = std::chrono::steady_clock::now();
  // The start-up frame is kept and delivered on the first pass without any wait, so the grab made
  // for the handshake is not wasted.
  std::optional<x11::GrabbedImage> pending = *first;
  while (true) {
    if (!pending) {
      std::unique_lock<std::mutex> lock(shared.mutex);
      // Sleeps until the deadline unless quit or halt is raised; request_quit and the control's
      // destructor both notify under this mutex.
      shared.changed.wait_until(lock, next, [&] { return shared.quit || shared.halt->load(); });
    }
    if (shared.halt->load()) break;
    {
      std::lock_guard<std::mutex> hold(shared.mutex);
      // quit is read under the mutex because request_quit writes it under the same lock.
      if (shared.quit) break;
    }
    auto started = std::chrono::steady_clock::now();
    std::expected<x11::GrabbedImage, std::string> image =
        pending ? std::expected<x11::GrabbedImage, std::string>(*pending) : session.grab();
    pending.reset();
    if (!image) {
      // A closed window ends the capture (its slot keeps the last frame); a hidden
      // one, like an unplugged monitor, just delivers nothing until it is back.
      bool gone = !target.is_monitor() && image.error() != kWindowHidden && !session.target_exists();
      if (gone) return std::unexpected(image.error());
    } else if (auto delivered = session.deliver(*image, on_frame); !delivered) {
      return std::unexpected(delivered.error());
    }
    // Pacing counts from the grab's start. With 33333 µs and 10 ms spent grabbing and delivering,
    // the next grab is due about 23 ms later. When the work overran, next becomes now and the
    // following wait returns at once, so missed frames are not sent in a burst.
    next = started + interval;
    if (auto now = std::chrono::steady_clock::now(); now > next) next = now;
  }
  return {};
}

class X11CaptureControl final : public ContinuousCaptureControl {
 public:
  X11CaptureControl(std::shared_ptr<CaptureShared> shared, CaptureThread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  ~X11CaptureControl() override {
    // Never leave a capture running behind a dropped control.
    shared_->halt->store(true);
    {
      // Notifying with the mutex held means a thread that has checked its predicate but not yet
      // started waiting still sees the raised flag.
      std::lock_guard<std::mutex> hold(shared_->mutex);
      shared_->changed.notify_all();
    }
    // Detached rather than joined, so dropping a control never blocks; the thread keeps the shared
    // state alive through its own copy.
    if (thread_.joinable()) thread_.detach();
  }

  std::shared_ptr<std::atomic<bool>> halt_flag() override { return shared_->halt; }

  std::expected<void, QuitRequestFailure> request_quit() override {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    // The checks run in order: a finished thread answers kFinished even when the handle has
    // already been joined or detached.
    if (shared_->finished) return std::unexpected(QuitRequestFailure::kFinished);
    if (!thread_.joinable()) return std::unexpected(QuitRequestFailure::kFailed);
    if (!shared_->accepting) return std::unexpected(QuitRequestFailure::kNotReady);
    shared_->quit = true;
    shared_->changed.notify_all();
    return {};
  }

  bool finished() const override {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    return shared_->finished;
  }

  std::expected<void, std::string> join() override {
    // The join's own error is passed on; otherwise the result returned by the thread body is.
    auto ended = thread_.join();
    if (!ended) return std::unexpected(std::move(ended.error()));
    return std::move(*ended);
  }

  void detach() override { thread_.detach(); }

 private:
  std::shared_ptr<CaptureShared> shared_;
  CaptureThread thread_;
};

class X11ContinuousCapture final : public ContinuousCaptureEngine {
 public:
  std::expected<std::unique_ptr<ContinuousCaptureControl>, std::string> start(
      const CaptureTarget& target, const ContinuousCaptureSettings& settings,
      CaptureFrameCallback on_frame) override {
    auto shared = std::make_shared<CaptureShared>();
    // The lambda holds its own copy of shared, so the state outlives an early return from start or
    // a dropped control.
    auto thread = base::spawn_thread(
        "telvanor-capture", 0,
        [shared, target, settings,
         callback = std::move(on_frame)]() mutable -> std::expected<void, std::string> {
          std::expected<void, std::string> result;
          // Exceptions become results, so the finishing block below runs on every exit of the
          // body.
          try {
            result = run_capture(*shared, target, settings, std::move(callback));
          } catch (const std::exception& error) {
            result = std::unexpected(std::string("capture interrompue : ") + error.what());
          } catch (...) {
            result = std::unexpected(std::string("capture interrompue"));
          }
          std::lock_guard<std::mutex> hold(shared->mutex);
          // A thread that ends without a report still releases start: a normal return gets its own
          // message, and an error is passed on as it is.
          if (!shared->started && !shared->start_error) {
            shared->start_error =
                result ? std::string("capture terminée avant sa première image") : result.error();
          }
          // accepting is cleared in the same locked step that sets finished, so request_quit
          // cannot post to a thread that has returned.
          shared->accepting = false;
          shared->finished = true;
          shared->changed.notify_all();
          return result;
        });
    if (!thread) return std::unexpected("fil de capture non créé : " + thread.error());

    std::unique_lock<std::mutex> lock(shared->mutex);
    // Waits with no time limit, as the engine's contract allows, until the thread reports its
    // first frame or an error.
    shared->changed.wait(lock, [&] { return shared->started || shared->start_error.has_value(); });
    if (!shared->started) {
      std::string error = *shared->start_error;
      lock.unlock();
      (void)thread->join();
      return std::unexpected(std::move(error));
    }
    lock.unlock();
    return std::make_unique<X11CaptureControl>(shared, std::move(*thread));
  }
};

}  // namespace

std::unique_ptr<ContinuousCaptureEngine> make_x11_continuous_capture() {
  return std::make_unique<X11ContinuousCapture>();
}

}  // namespace platform
