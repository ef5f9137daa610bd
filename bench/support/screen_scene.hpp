#pragma once
// A chat client's window as it looks on a screen: panels, coloured names and
// lines of anti-aliased text, drawn with Pango. JPEGs of it have the size of
// real screen content, which a synthetic pattern does not.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

#include "platform/screen_capture/screen_capture.hpp"

namespace bench {

// BGRX pixels, as the X server keeps them.
platform::Image chat_scene(std::uint32_t width, std::uint32_t height);

// Shows `scene` in a borderless window over the whole screen of $DISPLAY
// until destroyed. Nothing when there is no display.
class ShownScene {
 public:
  static std::unique_ptr<ShownScene> show(const platform::Image& scene);
  ~ShownScene();
  xcb_window_t window() const { return window_; }
  ShownScene(const ShownScene&) = delete;
  ShownScene& operator=(const ShownScene&) = delete;

 private:
  ShownScene() = default;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_WINDOW_NONE;
};

}  // namespace bench
