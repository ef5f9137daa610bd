/*
 * Turns each frame the continuous engine delivers into a CapturedFrame in the session's slot.
 * on_frame_arrived reads the packed pixels, copies them or downscales them to the handler's
 * maximum width, bumps the sequence, and lets measure_rate refresh the frames-per-second figure
 * stamped on every frame. The handler comes from new_capture_handler, which sets its clock and
 * starts the first rate window.
 */
#include "native_capture/frame_handler.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "native_capture/downscale.hpp"
#include "native_capture/image.hpp"

namespace native_capture {
namespace {

constexpr std::string_view kFrameReadFailed = "Impossible de lire la frame Windows Graphics Capture : ";
constexpr auto kRateWindow = std::chrono::seconds(3);

u128 wall_clock_ms(base::Clock& clock) {
  // Wall-clock milliseconds before the epoch are reported as 0 rather than wrapped into a huge
  // unsigned value.
  std::int64_t ms = clock.unix_millis();
  return ms < 0 ? 0 : static_cast<u128>(ms);
}

void measure_rate(CaptureFrameHandler& handler) {
  auto elapsed = handler.clock->now() - handler.window_start;
  auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The rate is only recomputed once at least three whole seconds have passed, so measured_fps
  // stays 0 until the first window closes.
  if (whole_seconds < kRateWindow) return;
  auto fraction_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed - whole_seconds);
  double elapsed_ms =
      static_cast<double>(whole_seconds.count()) * 1000.0 + static_cast<double>(fraction_ms.count());
  // Frames counted since the window began; a sequence behind its starting value gives 0.
  std::uint64_t frames = handler.sequence >= handler.window_start_sequence
                             ? handler.sequence - handler.window_start_sequence
                             : 0;
  // For example 28 frames over 3 s 500 ms give round(28000 / 3500) = 8.
  double fps = std::round(static_cast<double>(frames) * 1000.0 / elapsed_ms);
  handler.measured_fps = static_cast<std::uint32_t>(std::clamp(fps, 0.0, 4294967295.0));
  // The next window starts from a fresh clock reading, so time spent between the two readings
  // falls in neither window.
  handler.window_start = handler.clock->now();
  handler.window_start_sequence = handler.sequence;
}

}  // namespace

CaptureFrameHandler new_capture_handler(std::shared_ptr<LatestFrame> slot, std::uint32_t max_width, bool bgra,
                                        base::Clock& clock) {
  CaptureFrameHandler handler;
  handler.clock = &clock;
  handler.window_start = clock.now();
  handler.slot = std::move(slot);
  handler.max_width = std::max<std::uint32_t>(max_width, 1);
  handler.bgra = bgra;
  return handler;
}

std::expected<void, std::string> on_frame_arrived(CaptureFrameHandler& handler,
                                                  platform::CaptureFrame& frame) {
  auto packed = frame.packed_buffer();
  if (!packed) return std::unexpected(std::string(kFrameReadFailed) + packed.error());

  // A zero dimension is raised to 1 so the sizes computed below are never zero.
  std::uint32_t width = std::max<std::uint32_t>(frame.width(), 1);
  std::uint32_t height = std::max<std::uint32_t>(frame.height(), 1);
  std::shared_ptr<PixelBytes> pixels;
  // Frames no wider than the limit keep their size; wider ones are scaled to exactly max_width,
  // with the height taken from scaled_height.
  if (width <= handler.max_width) {
    // Frames carry exactly width * height * 4 bytes; a short buffer reads as black.
    std::size_t length = std::size_t{width} * height * 4;
    if (packed->size() >= length) {
      pixels = std::make_shared<PixelBytes>(pixel_bytes(std::span(*packed).first(length)));
    } else {
      pixels = std::make_shared<PixelBytes>(length, 0);
    }
  } else {
    std::uint32_t target_height = scaled_height(width, height, handler.max_width);
    pixels = std::make_shared<PixelBytes>(
        downscale_pixels(*packed, width, height, handler.max_width, target_height));
    width = handler.max_width;
    height = target_height;
  }

  // The sequence stops at its maximum instead of wrapping to 0.
  if (handler.sequence != UINT64_MAX) ++handler.sequence;
  measure_rate(handler);

  CapturedFrame captured;
  captured.sequence = handler.sequence;
  captured.width = width;
  captured.height = height;
  captured.captured_at = wall_clock_ms(*handler.clock);
  captured.content_type = handler.bgra ? kContentTypeBgra : kContentTypeRgba;
  captured.byte_length = pixels->size();
  captured.bytes = std::move(pixels);
  captured.capture_fps = handler.measured_fps;
  // A handler without a slot still numbers and measures frames but publishes nothing.
  if (handler.slot) handler.slot->publish(std::move(captured));
  return {};
}

}  // namespace native_capture
