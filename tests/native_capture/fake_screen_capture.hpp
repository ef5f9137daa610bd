/*
 * Implements platform::ScreenCaptureLibrary over vectors that a test fills directly. Listing
 * returns one handle per element, its position plus a base. Each later read maps the handle back
 * to its element and returns the stored Read, whether value or failure. A listing error replaces
 * the whole list, screenshots are counted and can run a hook, and fails and solid_image build the
 * stored values.
 */
#pragma once
// A scripted screen-capture library: each monitor and window answers what the
// test put into it, failures included.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture/screen_capture.hpp"

namespace capture_test {

template <class T>
using Read = platform::CaptureResult<T>;

// Converts to a failed Read of any type, so one call can fill any field.
inline std::unexpected<std::string> fails(std::string text = "lecture impossible") {
  return std::unexpected(std::move(text));
}

// By default a 1920x1080, non-primary monitor named DP-1, whose screenshot fails until a test
// stores an image.
struct FakeMonitor {
  Read<std::uint32_t> width = 1920;
  Read<std::uint32_t> height = 1080;
  Read<std::optional<std::string>> name = std::optional<std::string>("DP-1");
  Read<bool> primary = false;
  Read<platform::Image> screenshot = fails("pas d’image");
};

// By default an 800x600 window titled Fenêtre, whose screenshot likewise fails until set.
struct FakeWindow {
  Read<std::string> title = std::string("Fenêtre");
  Read<std::string> app = std::string("app");
  Read<std::uint32_t> width = 800;
  Read<std::uint32_t> height = 600;
  Read<platform::Image> screenshot = fails("pas d’image");
};

// Handles are positions in the vectors, offset so that a mix-up shows.
class FakeScreenCapture final : public platform::ScreenCaptureLibrary {
 public:
  std::vector<FakeMonitor> monitors;
  std::vector<FakeWindow> windows;
  // When set, listing fails with this text whatever the vectors hold; per-handle reads are
  // unaffected.
  std::optional<std::string> monitor_listing_error;
  std::optional<std::string> window_listing_error;
  // Counted even when the stored screenshot is a failure, and before the hook runs.
  int monitor_screenshots = 0;
  int window_screenshots = 0;
  // Runs inside every screenshot (tests move their clock or raise flags here).
  std::function<void()> on_screenshot;

  // With two monitors the handles are 100 and 101; window handle 5001 means windows[1].
  static constexpr std::uint64_t kMonitorBase = 100;
  static constexpr std::uint64_t kWindowBase = 5000;

  Read<std::vector<platform::MonitorHandle>> list_monitors() override {
    if (monitor_listing_error) return fails(*monitor_listing_error);
    std::vector<platform::MonitorHandle> out;
    for (std::size_t i = 0; i < monitors.size(); ++i) out.push_back({kMonitorBase + i});
    return out;
  }
  Read<std::uint32_t> monitor_width(platform::MonitorHandle m) override { return monitor(m).width; }
  Read<std::uint32_t> monitor_height(platform::MonitorHandle m) override { return monitor(m).height; }
  Read<std::optional<std::string>> monitor_name(platform::MonitorHandle m) override {
    return monitor(m).name;
  }
  Read<bool> monitor_is_primary(platform::MonitorHandle m) override { return monitor(m).primary; }
  Read<platform::Image> monitor_screenshot(platform::MonitorHandle m) override {
    ++monitor_screenshots;
    if (on_screenshot) on_screenshot();
    return monitor(m).screenshot;
  }

  Read<std::vector<platform::WindowHandle>> list_windows() override {
    if (window_listing_error) return fails(*window_listing_error);
    std::vector<platform::WindowHandle> out;
    for (std::size_t i = 0; i < windows.size(); ++i) out.push_back({kWindowBase + i});
    return out;
  }
  Read<std::string> window_title(platform::WindowHandle w) override { return window(w).title; }
  Read<std::string> window_app_name(platform::WindowHandle w) override { return window(w).app; }
  Read<std::uint32_t> window_width(platform::WindowHandle w) override { return window(w).width; }
  Read<std::uint32_t> window_height(platform::WindowHandle w) override { return window(w).height; }
  Read<platform::Image> window_screenshot(platform::WindowHandle w) override {
    ++window_screenshots;
    if (on_screenshot) on_screenshot();
    return window(w).screenshot;
  }

 private:
  // vector::at throws std::out_of_range when a handle maps outside the vector.
  FakeMonitor& monitor(platform::MonitorHandle m) { return monitors.at(m.value - kMonitorBase); }
  FakeWindow& window(platform::WindowHandle w) { return windows.at(w.value - kWindowBase); }
};

// A solid picture.
inline platform::Image solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                   std::uint8_t b, std::uint8_t a = 255) {
  // Bytes run r, g, b, a for each pixel, row after row.
  platform::Image image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.pixels.insert(image.pixels.end(), {r, g, b, a});
  }
  return image;
}

}  // namespace capture_test
