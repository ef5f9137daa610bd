#pragma once
// The one screen-share capture session of the process: which engine runs, its
// latest-frame slot, its frame server and its threads, and how a session is
// started on one engine or the other and stopped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/thread.hpp"
#include "native_capture/capture_source_id.hpp"
#include "native_capture/frame_handler.hpp"
#include "native_capture/latest_frame.hpp"
#include "platform/continuous_capture/continuous_capture.hpp"
#include "platform/screen_capture/screen_capture.hpp"
#include "platform/window_services/window_services.hpp"

namespace native_capture {

inline constexpr std::string_view kContinuousEngineName = "windows-graphics-capture";
inline constexpr std::string_view kScreenshotEngineName = "screenshot";

inline constexpr std::uint32_t kDefaultMaxWidth = 960;
inline constexpr std::uint32_t kSmallestMaxWidth = 240;
inline constexpr std::uint32_t kLargestMaxWidth = 1920;
inline constexpr std::uint32_t kDefaultFps = 8;
inline constexpr std::uint32_t kHighestFps = 60;

enum class CaptureEngine { kContinuous, kScreenshot };

std::string_view engine_name(CaptureEngine engine);

// What the session needs from the rest of the process.
struct CaptureServices {
  std::shared_ptr<platform::ScreenCaptureLibrary> screen_capture;
  std::shared_ptr<platform::ContinuousCaptureEngine> continuous_capture;
  std::shared_ptr<platform::WindowServices> window_services;
  // The page origin allowed to read frames from the frame server.
  std::string allowed_origin;
};

// A running continuous capture.
struct GraphicsCaptureControl {
  std::shared_ptr<std::atomic<bool>> halt;
  std::shared_ptr<CaptureFrameHandler> handler;  // shared with the capture thread
  std::unique_ptr<platform::ContinuousCaptureControl> capture;
};

struct NativeCaptureSession {
  std::string source_id;  // exactly as the caller gave it
  std::optional<std::string> frame_url;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<LatestFrame> slot;
  std::optional<base::JoinHandle<void>> screenshot_thread;
  std::optional<base::JoinHandle<void>> server_thread;
  std::optional<GraphicsCaptureControl> graphics_capture;
  std::uint32_t fps = kDefaultFps;
  std::uint32_t max_width = kDefaultMaxWidth;
  CaptureEngine engine = CaptureEngine::kScreenshot;
};

struct NativeCaptureStatus {
  bool active = false;
  std::optional<std::string> source_id;
  std::uint32_t fps = 0;
  std::uint32_t max_width = 0;
  std::optional<std::string> engine;
  std::optional<std::string> frame_url;
};

// The process's capture state. Stops its session when it goes away.
class NativeCaptureState {
 public:
  explicit NativeCaptureState(CaptureServices services);
  NativeCaptureState(const NativeCaptureState&) = delete;
  NativeCaptureState& operator=(const NativeCaptureState&) = delete;
  ~NativeCaptureState();

  const CaptureServices& services() const { return services_; }
  base::Mutex<std::optional<NativeCaptureSession>>& session() { return session_; }

 private:
  CaptureServices services_;
  base::Mutex<std::optional<NativeCaptureSession>> session_;
};

// 240 to 1920, 960 when absent.
std::uint32_t clamp_max_width(std::optional<std::uint32_t> max_width);
// 1 to 60 (0 gives 1), 8 when absent.
std::uint32_t clamp_fps(std::optional<std::uint32_t> fps);
// floor(1 000 000 / fps) microseconds.
std::chrono::microseconds capture_interval(std::uint32_t fps);

// A session on the continuous engine, or nothing when any step fails; a
// failed attempt leaves none of its threads running.
std::optional<NativeCaptureSession> start_graphics_capture(const CaptureServices& services,
                                                           const std::string& source_id, std::uint32_t fps,
                                                           std::uint32_t max_width);

// A session on the screenshot engine; always gives one (without a frame URL
// when its server could not start).
NativeCaptureSession start_screenshot_capture(const CaptureServices& services, const std::string& source_id,
                                              std::uint32_t fps, std::uint32_t max_width);

// Takes the session out of its place and stops it, waiting for its threads.
// Never fails.
void stop_capture_session(std::optional<NativeCaptureSession>& place);

NativeCaptureStatus session_status(const std::optional<NativeCaptureSession>& session);

}  // namespace native_capture
