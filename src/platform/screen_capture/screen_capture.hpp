#pragma once
// The screen-capture library: monitors and windows of the desktop, their sizes
// and names, and one-shot screenshots of either. Every operation reports its
// own failure as a text so that callers can decide what a failed read means.
// Implementations are safe to call from several threads at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The order of the colour channels inside each 4-byte pixel; the fourth byte
// is alpha (or unused, for screen pictures, which are opaque).
enum class PixelFormat { kRgba, kBgra };

// An 8-bit RGBA picture, rows from top to bottom, exactly width * 4 bytes each.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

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
  virtual CaptureResult<RgbaImage> monitor_screenshot(MonitorHandle monitor) = 0;

  // Visible top-level windows, topmost first.
  virtual CaptureResult<std::vector<WindowHandle>> list_windows() = 0;
  virtual CaptureResult<std::string> window_title(WindowHandle window) = 0;
  // A display name of the application that owns the window.
  virtual CaptureResult<std::string> window_app_name(WindowHandle window) = 0;
  // Size of the window's visible frame.
  virtual CaptureResult<std::uint32_t> window_width(WindowHandle window) = 0;
  virtual CaptureResult<std::uint32_t> window_height(WindowHandle window) = 0;
  // The window alone.
  virtual CaptureResult<RgbaImage> window_screenshot(WindowHandle window) = 0;
};

}  // namespace platform
