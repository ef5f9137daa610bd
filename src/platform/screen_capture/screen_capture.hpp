#pragma once
// The screen-capture library: monitors and windows of the desktop, their sizes
// and names, and one-shot screenshots of either. Every operation reports its
// own failure as a text so that callers can decide what a failed read means.
// Implementations are safe to call from several threads at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// What each 4-byte pixel holds, byte by byte in memory. Screenshots come in
// the order the display keeps them (kBgra on the usual X server), so that
// encoders read them in place; there the fourth byte means nothing (the screen
// is opaque), while continuous frames set it to 255. A consumer that needs
// another order converts.
enum class PixelFormat {
  kRgba,  // red, green, blue, alpha
  kBgra,  // blue, green, red, alpha
};

// A picture of 4-byte pixels in memory that someone else owns: rows from top
// to bottom, `stride` bytes apart, within `size` bytes from `data`.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  PixelFormat format = PixelFormat::kRgba;

  // True when every row lies within the memory (false for an empty picture).
  bool complete() const {
    if (data == nullptr || width == 0 || height == 0 || stride < std::size_t{width} * 4) return false;
    return size / stride >= height - 1 && size - stride * (height - 1) >= std::size_t{width} * 4;
  }
};

// An 8-bit picture of 4-byte pixels, rows from top to bottom, exactly
// width * 4 bytes each.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  PixelFormat format = PixelFormat::kRgba;

  operator ImageView() const {
    return {pixels.data(), pixels.size(), width, height, std::size_t{width} * 4, format};
  }
};

// Receives a screenshot's pixels, valid only during the call.
using ScreenshotConsumer = std::function<void(const ImageView&)>;

// Opaque handles; their values mean something only to the implementation that
// listed them (X11: the RandR monitor's name atom, the client window's id).
struct MonitorHandle {
  std::uint64_t value = 0;
  friend bool operator==(const MonitorHandle&, const MonitorHandle&) = default;
};
struct WindowHandle {
  std::uint64_t value = 0;
  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
};

// A monitor or a window of the library: what a screenshot or a continuous
// capture is taken of.
struct CaptureTarget {
  std::variant<MonitorHandle, WindowHandle> item;

  bool is_monitor() const { return std::holds_alternative<MonitorHandle>(item); }
  // The handle's value, whichever kind it is.
  std::uint64_t handle() const {
    return is_monitor() ? std::get<MonitorHandle>(item).value : std::get<WindowHandle>(item).value;
  }
  friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

template <class T>
using CaptureResult = std::expected<T, std::string>;

class ScreenCaptureLibrary {
 public:
  virtual ~ScreenCaptureLibrary() = default;

  // Monitors in a stable order for the moment of the call.
  virtual CaptureResult<std::vector<MonitorHandle>> list_monitors() = 0;
  // Pixel size of the monitor's current mode.
  virtual CaptureResult<std::uint32_t> monitor_width(MonitorHandle monitor) = 0;
  virtual CaptureResult<std::uint32_t> monitor_height(MonitorHandle monitor) = 0;
  // The display name; nothing when the monitor has none.
  virtual CaptureResult<std::optional<std::string>> monitor_name(MonitorHandle monitor) = 0;
  virtual CaptureResult<bool> monitor_is_primary(MonitorHandle monitor) = 0;
  // The whole monitor.
  virtual CaptureResult<Image> monitor_screenshot(MonitorHandle monitor) = 0;
  // The same screenshot handed to `use` without a copy where the
  // implementation can; other calls on the library wait until `use` returns.
  virtual CaptureResult<void> use_monitor_screenshot(MonitorHandle monitor, const ScreenshotConsumer& use) {
    return hand_over(monitor_screenshot(monitor), use);
  }

  // Visible top-level windows, topmost first.
  virtual CaptureResult<std::vector<WindowHandle>> list_windows() = 0;
  virtual CaptureResult<std::string> window_title(WindowHandle window) = 0;
  // A display name of the application that owns the window.
  virtual CaptureResult<std::string> window_app_name(WindowHandle window) = 0;
  // Size of the window's visible frame.
  virtual CaptureResult<std::uint32_t> window_width(WindowHandle window) = 0;
  virtual CaptureResult<std::uint32_t> window_height(WindowHandle window) = 0;
  // The window alone: nothing that covers it, and its parts beyond the screen.
  virtual CaptureResult<Image> window_screenshot(WindowHandle window) = 0;
  virtual CaptureResult<void> use_window_screenshot(WindowHandle window, const ScreenshotConsumer& use) {
    return hand_over(window_screenshot(window), use);
  }
  // Keeps what the window's screenshots need ready between them (X11: the
  // window stays redirected off screen) until release_window; without it each
  // screenshot sets up and gives back its own.
  virtual void hold_window(WindowHandle) {}
  virtual void release_window(WindowHandle) {}

 private:
  static CaptureResult<void> hand_over(CaptureResult<Image> image, const ScreenshotConsumer& use) {
    if (!image) return std::unexpected(std::move(image.error()));
    use(*image);
    return {};
  }
};

}  // namespace platform
