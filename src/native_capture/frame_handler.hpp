#pragma once
// Frame handler of the continuous capture engine: downscales each delivered
// frame to the session's maximum width, numbers it, measures the delivery rate
// and publishes the raw pixels to the session's slot.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "native_capture/latest_frame.hpp"
#include "platform/continuous_capture/continuous_capture.hpp"

namespace native_capture {

struct CaptureFrameHandler {
  base::Clock* clock = nullptr;  // monotonic and wall clock
  base::Clock::TimePoint window_start{};
  std::shared_ptr<LatestFrame> slot;
  std::uint64_t sequence = 0;
  std::uint64_t window_start_sequence = 0;
  std::uint32_t max_width = 1;
  std::uint32_t measured_fps = 0;
  bool bgra = true;  // labels frames as BGRA, else RGBA
};

// max_width 0 is raised to 1; the rate window starts now.
CaptureFrameHandler new_capture_handler(std::shared_ptr<LatestFrame> slot, std::uint32_t max_width, bool bgra,
                                        base::Clock& clock = base::system_clock());

// Handles one delivered frame; the error (unreadable pixels) ends the capture.
std::expected<void, std::string> on_frame_arrived(CaptureFrameHandler& handler,
                                                  platform::CaptureFrame& frame);

}  // namespace native_capture
