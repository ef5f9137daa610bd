#pragma once
// The Qt 6 Widgets + WebEngine backend of the framework (Chromium, so pages
// have WebRTC).

#include <functional>
#include <memory>
#include <string>

#include "framework/backend.hpp"
#include "framework/control_channel.hpp"

namespace fw {

struct QtBackendOptions {
  // Opens a web address in the desktop's browser; xdg-open when empty.
  std::function<void(const std::string&)> open_external;
  // Extra Chromium switches (tests: fake media devices).
  std::vector<std::string> chromium_switches;
};

std::unique_ptr<Backend> make_qt_backend();
std::unique_ptr<Backend> make_qt_backend(QtBackendOptions options);

}  // namespace fw
