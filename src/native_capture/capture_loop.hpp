#pragma once
// The screenshot engine: a thread that takes a screenshot of its source at a
// fixed interval, encodes it as JPEG and publishes it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "native_capture/latest_frame.hpp"
#include "native_capture/share_sources.hpp"
#include "platform/screen_capture/screen_capture.hpp"

namespace native_capture {

// Handed to the screenshot thread, which owns it.
struct CaptureLoopParams {
  std::string source_id;
  std::chrono::microseconds interval{125'000};
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<LatestFrame> slot;
  std::uint32_t max_width = 960;
  std::uint32_t fps = 8;
  std::shared_ptr<platform::ScreenCaptureLibrary> library;
};

// Body of the screenshot thread: returns when the stop flag is raised or at
// once when the source id cannot be resolved.
void run_capture_loop(CaptureLoopParams params, base::Clock& clock = base::system_clock());

// One screenshot of the whole monitor or of the window alone, handed to `use`
// while its pixels are valid (the library's own buffer where it can).
std::expected<void, std::string> use_source_image(platform::ScreenCaptureLibrary& library,
                                                  const CaptureTarget& target,
                                                  const platform::ScreenshotConsumer& use);

// Shrinks to max_width, drops alpha and encodes at quality 28; the frame has
// sequence 0 and capture fps 0.
std::expected<CapturedFrame, std::string> encode_native_frame(const platform::ImageView& image,
                                                              std::uint32_t max_width,
                                                              base::Clock& clock = base::system_clock());

}  // namespace native_capture
