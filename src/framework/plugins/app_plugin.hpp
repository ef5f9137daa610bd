#pragma once
// The "app" plugin: the application's identity as the pages see it.

#include <memory>

#include "framework/plugin.hpp"

namespace fw {

// The framework's own release, reported beside the application's version.
inline constexpr const char* kFrameworkVersion = "1.0.0";

inline constexpr const char* kNoBackButton =
    "The back-button event does not exist on this desktop: only mobile systems have a back button.";

std::unique_ptr<Plugin> make_app_plugin();

}  // namespace fw
