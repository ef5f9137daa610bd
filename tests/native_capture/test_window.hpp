#pragma once
// Real X11 windows for the integration tests, created over their own xcb
// connection and painted with one colour by the server.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace capture_test {

class TestDisplay {
 public:
  TestDisplay();
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool ok() const { return connection_ != nullptr && xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }
  xcb_atom_t atom(std::string_view name);

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

struct WindowOptions {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 320;
  std::uint16_t height = 200;
  std::uint32_t rgb = 0x808080;                // background, 0xRRGGBB
  std::optional<std::string> title;            // _NET_WM_NAME (UTF-8) and WM_NAME
  std::optional<std::string> raw_net_wm_name;  // _NET_WM_NAME bytes as given (may be invalid UTF-8)
  std::optional<std::uint32_t> pid;            // _NET_WM_PID
  std::optional<std::string> window_type;      // e.g. "_NET_WM_WINDOW_TYPE_UTILITY"
  bool override_redirect = false;
  bool map = true;
};

class TestWindow {
 public:
  TestWindow(TestDisplay& display, const WindowOptions& options);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  xcb_window_t id() const { return id_; }
  // Waits (bounded) until the server shows the window.
  bool wait_viewable();

 private:
  TestDisplay& display_;
  xcb_window_t id_ = XCB_WINDOW_NONE;
};

}  // namespace capture_test
