#pragma once
// Continuous capture of one monitor or top-level window on a thread of the
// engine's own. Each delivered frame is handed to the frame callback on that
// thread, one call at a time; an error returned by the callback ends the
// capture. The capture ends when its halt flag is raised or a quit request
// reaches its thread; the owner then joins the thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/screen_capture/screen_capture.hpp"

namespace platform {

struct ContinuousCaptureSettings {
  // Frames are delivered at most once per interval.
  std::chrono::microseconds min_update_interval{33'333};
  // Draw the mouse pointer into the frames (when the system can say where it is).
  bool capture_cursor = true;
  PixelFormat pixel_format = PixelFormat::kBgra;
};

// One delivered frame, valid only during the callback.
class CaptureFrame {
 public:
  virtual ~CaptureFrame() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual PixelFormat pixel_format() const = 0;
  // The pixels as packed rows of exactly width * 4 bytes, top to bottom; the
  // span stays valid until the callback returns. Fails with a text when the
  // pixels cannot be read.
  virtual std::expected<std::span<const std::uint8_t>, std::string> packed_buffer() = 0;
};

using CaptureFrameCallback = std::function<std::expected<void, std::string>(CaptureFrame& frame)>;

// Why a quit request did not reach the capture thread.
enum class QuitRequestFailure {
  kNotReady,  // the thread cannot take requests yet: asking again is expected to succeed
  kFinished,  // the thread has already ended
  kFailed,    // anything else: the thread will not be told
};

// What the engine hands back once its capture runs.
class ContinuousCaptureControl {
 public:
  virtual ~ContinuousCaptureControl() = default;
  // The capture's halt flag, shared with its thread; raising it stops delivery.
  virtual std::shared_ptr<std::atomic<bool>> halt_flag() = 0;
  // Posts a quit request to the capture thread, which then closes the capture
  // and ends.
  virtual std::expected<void, QuitRequestFailure> request_quit() = 0;
  // True once the capture thread has ended.
  virtual bool finished() const = 0;
  // Waits for the capture thread. The error is the thread's own (the callback's
  // error that ended the capture) or the text of its abnormal end.
  virtual std::expected<void, std::string> join() = 0;
  // Lets the thread go without waiting for it.
  virtual void detach() = 0;
};

// Targets are those of the screen-capture library of the same platform.
class ContinuousCaptureEngine {
 public:
  virtual ~ContinuousCaptureEngine() = default;
  // Starts the capture thread and returns only once it captures (the control)
  // or has ended (its error). There is no time limit.
  virtual std::expected<std::unique_ptr<ContinuousCaptureControl>, std::string> start(
      const CaptureTarget& target, const ContinuousCaptureSettings& settings,
      CaptureFrameCallback on_frame) = 0;
};

}  // namespace platform
