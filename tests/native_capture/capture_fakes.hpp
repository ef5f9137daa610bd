#pragma once
// Fakes of the three capture ports for the session's unit tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/continuous_capture/continuous_capture.hpp"
#include "platform/screen_capture/screen_capture.hpp"
#include "platform/window_services/window_services.hpp"

namespace capture_test {

// Monitors and windows with fixed sizes and titles; screenshots are flat grey.
class FakeScreenCapture final : public platform::ScreenCaptureLibrary {
 public:
  struct Window {
    std::uint64_t handle = 0;
    std::optional<std::string> title;  // nothing: unreadable
    std::uint32_t width = 320;
    std::uint32_t height = 200;
  };
  std::vector<std::pair<std::uint32_t, std::uint32_t>> monitors;  // sizes, handles 100 + position
  std::vector<Window> windows;
  bool fail_windows = false;

  platform::CaptureResult<std::vector<platform::MonitorHandle>> list_monitors() override;
  platform::CaptureResult<std::uint32_t> monitor_width(platform::MonitorHandle monitor) override;
  platform::CaptureResult<std::uint32_t> monitor_height(platform::MonitorHandle monitor) override;
  platform::CaptureResult<std::optional<std::string>> monitor_name(platform::MonitorHandle monitor) override;
  platform::CaptureResult<bool> monitor_is_primary(platform::MonitorHandle monitor) override;
  platform::CaptureResult<platform::Image> monitor_screenshot(platform::MonitorHandle monitor) override;
  platform::CaptureResult<std::vector<platform::WindowHandle>> list_windows() override;
  platform::CaptureResult<std::string> window_title(platform::WindowHandle window) override;
  platform::CaptureResult<std::string> window_app_name(platform::WindowHandle window) override;
  platform::CaptureResult<std::uint32_t> window_width(platform::WindowHandle window) override;
  platform::CaptureResult<std::uint32_t> window_height(platform::WindowHandle window) override;
  platform::CaptureResult<platform::Image> window_screenshot(platform::WindowHandle window) override;

 private:
  const Window* find(platform::WindowHandle window) const;
};

class FakeWindowServices final : public platform::WindowServices {
 public:
  struct Window {
    std::uint64_t handle = 0;
    std::optional<std::string> title;  // nothing: unreadable
    platform::WindowFacts facts{true, 4242, true, false, false};
  };
  std::vector<Window> windows;
  std::vector<std::uint64_t> monitors;
  bool fail_windows = false;
  bool fail_monitors = false;
  std::uint32_t own_pid = 1000;

  std::expected<std::vector<platform::WindowHandle>, std::string> list_windows() override;
  platform::WindowFacts window_facts(platform::WindowHandle window) override;
  std::expected<std::string, std::string> window_title(platform::WindowHandle window) override;
  std::optional<platform::WindowHandle> find_window_by_title(std::string_view title) override;
  std::expected<std::vector<platform::MonitorHandle>, std::string> list_monitors() override;
  std::uint32_t current_process_id() override { return own_pid; }
};

// A continuous engine whose capture thread delivers BGRA frames of a fixed
// size every few milliseconds until it is halted or told to quit.
class FakeContinuousEngine final : public platform::ContinuousCaptureEngine {
 public:
  struct Start {
    platform::CaptureTarget target;
    platform::ContinuousCaptureSettings settings;
  };
  // What the controls it hands out do, and what was done to them.
  struct Record {
    std::atomic<int> quit_requests{0};
    std::atomic<int> joins{0};
    std::atomic<int> detaches{0};
    std::atomic<bool> thread_ended{false};
  };

  std::optional<std::string> fail_with;  // the start fails with this text
  std::uint32_t frame_width = 64;
  std::uint32_t frame_height = 32;
  int not_ready_answers = 0;  // request_quit says not_ready this many times first
  std::optional<platform::QuitRequestFailure> quit_failure;  // then fails like this, when set
  bool deliver_frames = true;
  bool end_on_halt = true;  // false: only a quit request ends the thread

  std::vector<Start> starts();
  std::shared_ptr<Record> last_record();

  std::expected<std::unique_ptr<platform::ContinuousCaptureControl>, std::string> start(
      const platform::CaptureTarget& target, const platform::ContinuousCaptureSettings& settings,
      platform::CaptureFrameCallback on_frame) override;

 private:
  std::mutex mutex_;
  std::vector<Start> starts_;
  std::shared_ptr<Record> last_;
};

// TCP sockets of this process that listen (the frame servers that still run).
int count_listening_sockets();

}  // namespace capture_test
