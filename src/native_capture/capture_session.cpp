/*
 * Starts, stops and reports the two capture engines of a session. The continuous engine needs
 * every service and a resolved target; it starts a frame server, then the engine with a callback
 * that feeds the frame slot. Any failure undoes this and returns nothing, so the caller can fall
 * back. The screenshot engine always returns a session, with a frame server when one starts and a
 * thread running the capture loop. Both share a stop flag and a latest-frame slot; stopping raises
 * the flag, ends the engine and joins the threads.
 */
#include "native_capture/capture_session.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "native_capture/capture_loop.hpp"
#include "native_capture/capture_window_lookup.hpp"
#include "native_capture/frame_server.hpp"

namespace native_capture {
namespace {

std::shared_ptr<std::atomic<bool>> new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// The frame callback handed to the engine. Nothing may escape into the
// engine's thread: a failure ends the capture like an unreadable frame.
platform::CaptureFrameCallback frame_callback(std::shared_ptr<CaptureFrameHandler> handler) {
  // The callback owns the handler through its shared pointer, so the handler lives as long as the
  // engine keeps the callback.
  return [handler = std::move(handler)](platform::CaptureFrame& frame) -> std::expected<void, std::string> {
    try {
      return on_frame_arrived(*handler, frame);
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    } catch (...) {
      return std::unexpected(std::string("frame handling failed"));
    }
  };
}

// Tells the capture thread to quit and waits for it. A thread that cannot
// take the request yet is asked again at once, until it takes it or ends.
void stop_graphics_capture(GraphicsCaptureControl& control) {
  // The halt flag is raised first, so the engine can stop on its own even if the quit request
  // never gets through.
  if (control.halt) control.halt->store(true);
  if (!control.capture) return;
  auto& capture = *control.capture;
  while (true) {
    auto posted = capture.request_quit();
    // A posted request, a thread already finished, or one that reports itself finished all end the
    // loop and lead to the join below.
    if (posted || posted.error() == platform::QuitRequestFailure::kFinished || capture.finished()) break;
    // kNotReady spins with a yield until the thread can take the request; any other failure
    // detaches the thread and returns without waiting.
    if (posted.error() == platform::QuitRequestFailure::kNotReady) {
      std::this_thread::yield();
      continue;
    }
    capture.detach();
    return;
  }
  (void)capture.join();
}

// Empty or non-joinable handles are skipped, and join's result is dropped.
void join_quietly(std::optional<base::JoinHandle<void>>& thread) {
  if (thread && thread->joinable()) (void)thread->join();
}

}  // namespace

std::string_view engine_name(CaptureEngine engine) {
  // Every engine other than kContinuous reports the screenshot name.
  return engine == CaptureEngine::kContinuous ? kContinuousEngineName : kScreenshotEngineName;
}

NativeCaptureState::NativeCaptureState(CaptureServices services) : services_(std::move(services)) {}

NativeCaptureState::~NativeCaptureState() {
  // A session still running when the state goes must not leave its threads behind.
  auto guard = session_.lock();
  stop_capture_session(*guard);
}

std::uint32_t clamp_max_width(std::optional<std::uint32_t> max_width) {
  if (!max_width) return kDefaultMaxWidth;
  // Absent means the default width; any given value is brought into the range from
  // kSmallestMaxWidth to kLargestMaxWidth.
  return std::clamp(*max_width, kSmallestMaxWidth, kLargestMaxWidth);
}

std::uint32_t clamp_fps(std::optional<std::uint32_t> fps) {
  if (!fps) return kDefaultFps;
  // An fps of 0 becomes 1, and values above kHighestFps are lowered to it.
  if (*fps == 0) return 1;
  return std::min(*fps, kHighestFps);
}

std::chrono::microseconds capture_interval(std::uint32_t fps) {
  // Whole microseconds per frame: 8 fps gives 125000 and 3 fps gives 333333. An fps of 0 is read
  // as 1, so the division never divides by zero.
  return std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(fps, 1));
}

std::optional<NativeCaptureSession> start_graphics_capture(const CaptureServices& services,
                                                           const std::string& source_id, std::uint32_t fps,
                                                           std::uint32_t max_width) {
  // A missing service, an unparsable id or an unresolved target returns nothing, leaving the
  // screenshot engine to the caller.
  if (!services.continuous_capture || !services.window_services || !services.screen_capture)
    return std::nullopt;
  auto id = parse_capture_source_id(source_id);
  if (!id) return std::nullopt;
  auto target = resolve_graphics_capture_target(*services.screen_capture, *services.window_services, id->kind,
                                                id->index);
  if (!target) return std::nullopt;

  auto slot = std::make_shared<LatestFrame>();
  auto stop = new_flag();
  auto server = start_frame_server(stop, slot, services.allowed_origin);
  // Unlike the screenshot engine, this one is abandoned when its frame server cannot start.
  if (!server) return std::nullopt;

  platform::ContinuousCaptureSettings settings;
  settings.min_update_interval = capture_interval(fps);
  settings.capture_cursor = true;
  settings.pixel_format = platform::PixelFormat::kBgra;
  auto handler = std::make_shared<CaptureFrameHandler>(new_capture_handler(slot, max_width, true));
  auto capture = services.continuous_capture->start(*target, settings, frame_callback(handler));
  if (!capture || !*capture) {
    // This attempt's server ends on its own flag before the other engine starts.
    stop->store(true);
    (void)server->thread.join();
    return std::nullopt;
  }

  NativeCaptureSession session;
  session.source_id = source_id;
  session.frame_url = std::move(server->frame_url);
  session.stop = std::move(stop);
  session.slot = std::move(slot);
  session.server_thread = std::move(server->thread);
  GraphicsCaptureControl control;
  // The halt flag is fetched before the capture is moved into the control.
  control.halt = (*capture)->halt_flag();
  control.handler = std::move(handler);
  control.capture = std::move(*capture);
  session.graphics_capture = std::move(control);
  session.fps = fps;
  session.max_width = max_width;
  session.engine = CaptureEngine::kContinuous;
  return session;
}

NativeCaptureSession start_screenshot_capture(const CaptureServices& services, const std::string& source_id,
                                              std::uint32_t fps, std::uint32_t max_width) {
  NativeCaptureSession session;
  session.source_id = source_id;
  session.stop = new_flag();
  session.slot = std::make_shared<LatestFrame>();
  session.fps = fps;
  session.max_width = max_width;
  session.engine = CaptureEngine::kScreenshot;

  // A frame server that fails to start leaves frame_url and server_thread unset; the session is
  // still returned.
  if (auto server = start_frame_server(session.stop, session.slot, services.allowed_origin)) {
    session.frame_url = std::move(server->frame_url);
    session.server_thread = std::move(server->thread);
  }

  CaptureLoopParams params;
  params.source_id = source_id;
  params.interval = capture_interval(fps);
  params.stop = session.stop;
  params.slot = session.slot;
  params.max_width = max_width;
  params.fps = fps;
  params.library = services.screen_capture;
  // Without a library there is nothing to take screenshots with; the session
  // then runs like one whose source could not be resolved.
  if (params.library) {
    // params is copied into the lambda and moved into the loop there, so the thread holds its own
    // shared pointers to the flag, slot and library.
    auto thread =
        base::spawn_thread("telvanor-shots", 0, [params]() mutable { run_capture_loop(std::move(params)); });
    // A thread that cannot be started leaves a session without frames, as
    // one whose source could not be found.
    if (thread) session.screenshot_thread = std::move(*thread);
  }
  return session;
}

void stop_capture_session(std::optional<NativeCaptureSession>& place) {
  if (!place) return;
  // The session is moved out and its place reset first, so a second call finds nothing and does
  // nothing.
  NativeCaptureSession session = std::move(*place);
  place.reset();
  // The flag is raised before any join, so the loop and the server see it. The graphics capture is
  // then stopped before the two threads are joined.
  if (session.stop) session.stop->store(true);
  if (session.graphics_capture) stop_graphics_capture(*session.graphics_capture);
  join_quietly(session.screenshot_thread);
  join_quietly(session.server_thread);
}

NativeCaptureStatus session_status(const std::optional<NativeCaptureSession>& session) {
  // No session gives a default-constructed status; any present session is reported as active.
  if (!session) return {};
  NativeCaptureStatus status;
  status.active = true;
  status.source_id = session->source_id;
  status.fps = session->fps;
  status.max_width = session->max_width;
  status.engine = std::string(engine_name(session->engine));
  status.frame_url = session->frame_url;
  return status;
}

}  // namespace native_capture
