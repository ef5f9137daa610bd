/*
 * Grabs one image of a monitor or window, shrinks and JPEG-encodes it, and runs the paced loop of
 * the screenshot engine. The loop resolves its source once and keeps a window held for its whole
 * run. On each pass it sleeps until the next due time and takes a screenshot whose pixels are
 * encoded inside the library's callback. It then publishes the frame with a rising sequence
 * number, and repeats until the stop flag is raised.
 */
#include "native_capture/capture_loop.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "native_capture/image.hpp"

namespace native_capture {
namespace {

constexpr int kNativeFrameQuality = 28;
constexpr std::string_view kMonitorCaptureFailed = "Impossible de capturer cet écran : ";
constexpr std::string_view kWindowCaptureFailed = "Impossible de capturer cette fenêtre : ";
constexpr std::string_view kEncodeFailed = "Impossible d’encoder la frame native : ";

}  // namespace

std::expected<void, std::string> use_source_image(platform::ScreenCaptureLibrary& library,
                                                  const CaptureTarget& target,
                                                  const platform::ScreenshotConsumer& use) {
  if (target.is_monitor()) {
    auto taken = library.use_monitor_screenshot(std::get<platform::MonitorHandle>(target.item), use);
    if (!taken) return std::unexpected(std::string(kMonitorCaptureFailed) + taken.error());
    return {};
  }
  auto taken = library.use_window_screenshot(std::get<platform::WindowHandle>(target.item), use);
  if (!taken) return std::unexpected(std::string(kWindowCaptureFailed) + taken.error());
  return {};
}

std::expected<CapturedFrame, std::string> encode_native_frame(const platform::ImageView& image,
                                                              std::uint32_t max_width, base::Clock& clock) {
  // A max_width of 0 is treated as 1; images no wider than the limit are encoded without resizing.
  std::uint32_t limit = std::max<std::uint32_t>(max_width, 1);
  platform::ImageView source = image;
  platform::Image resized;
  if (image.width > limit) {
    resized = resize_nearest(image, {limit, scaled_height(image.width, image.height, limit)});
    source = resized;
  }
  // The encoder's own buffer is the worst case; the frame keeps the exact length.
  auto jpeg = encode_jpeg(source, kNativeFrameQuality);
  if (!jpeg) return std::unexpected(std::string(kEncodeFailed) + jpeg.error());
  std::int64_t now_ms = clock.unix_millis();

  CapturedFrame frame;
  frame.width = source.width;
  frame.height = source.height;
  // A clock reading before the Unix epoch gives a capture time of 0.
  frame.captured_at = now_ms < 0 ? 0 : static_cast<u128>(now_ms);
  frame.content_type = kContentTypeJpeg;
  frame.byte_length = jpeg->size();
  frame.bytes = std::make_shared<const PixelBytes>(pixel_bytes(*jpeg));
  return frame;
}

namespace {

// Keeps a window source ready between the loop's screenshots, for as long as
// the loop runs.
class HeldWindow {
 public:
  // Monitors need no hold. For a window, the hold is made here and released by the destructor only
  // when it was made; copying is deleted so the release happens once.
  HeldWindow(platform::ScreenCaptureLibrary& library, const CaptureTarget& target) : library_(library) {
    if (target.is_monitor()) return;
    window_ = std::get<platform::WindowHandle>(target.item);
    library_.hold_window(*window_);
  }
  ~HeldWindow() {
    if (window_) library_.release_window(*window_);
  }
  HeldWindow(const HeldWindow&) = delete;
  HeldWindow& operator=(const HeldWindow&) = delete;

 private:
  platform::ScreenCaptureLibrary& library_;
  std::optional<platform::WindowHandle> window_;
};

}  // namespace

void run_capture_loop(CaptureLoopParams params, base::Clock& clock) {
  // A missing library, stop flag or slot ends the loop before anything is resolved or held.
  if (!params.library || !params.stop || !params.slot) return;
  auto target = resolve_capture_source(*params.library, params.source_id);
  if (!target) return;
  // Declared before the loop, so the window stays held across all screenshots and is released when
  // the function returns.
  const HeldWindow held(*params.library, *target);

  base::Clock::TimePoint next = clock.now();
  std::uint64_t sequence = 0;
  // The flag is checked once per pass, so stopping can wait up to one interval plus one
  // screenshot.
  while (!params.stop->load()) {
    base::Clock::TimePoint now = clock.now();
    if (now < next) clock.sleep_for(next - now);
    base::Clock::TimePoint started = clock.now();

    // A failed screenshot or encoding publishes nothing; the pace is kept.
    // The pixels are encoded while they are still the library's.
    std::optional<CapturedFrame> frame;
    auto taken = use_source_image(*params.library, *target, [&](const platform::ImageView& image) {
      if (auto encoded = encode_native_frame(image, params.max_width, clock)) frame = std::move(*encoded);
    });
    if (taken && frame) {
      // The first published frame gets sequence 1. Failed passes take no number, and the count
      // stops at UINT64_MAX instead of wrapping.
      if (sequence != UINT64_MAX) ++sequence;
      frame->sequence = sequence;
      frame->capture_fps = params.fps;
      params.slot->publish(std::move(*frame));
    }

    next = started + params.interval;
    // A late pass does not trigger catch-up. With a 125000 µs interval and a pass that takes 200
    // ms, next falls behind the clock and is reset to now, so the following pass starts at once
    // and no burst follows.
    if (base::Clock::TimePoint fresh = clock.now(); fresh > next) next = fresh;
  }
}

}  // namespace native_capture
