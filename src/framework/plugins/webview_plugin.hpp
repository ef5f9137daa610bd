#pragma once
// The "webview" plugin: each window holds exactly one webview, which fills it
// and carries the window's label.

#include <memory>

#include "framework/plugin.hpp"

namespace fw {

inline constexpr const char* kNoDevtools =
    "Developer tools are not enabled in this build of the application.";

std::unique_ptr<Plugin> make_webview_plugin();

}  // namespace fw
