#pragma once
// The application's build-time configuration: identity, the two windows,
// build, bundle, updater and security settings, the window icon and the
// package information. Nothing here is read from disk or the environment.

#include <string_view>

#include "framework/config.hpp"

namespace config {

// The service's public web host: update manifests and invitation links live there.
inline constexpr std::string_view kWebSiteHost = "telvanor.chat";

inline constexpr std::string_view kProductName = "Telvanor Desktop";
inline constexpr std::string_view kVersion = "1.6.3";
inline constexpr std::string_view kInternalName = "telvanor_desktop";

// Window labels by which start-up, the splash and the permissions address the windows.
inline constexpr std::string_view kSplashWindowLabel = "splashscreen";
inline constexpr std::string_view kMainWindowLabel = "main";

// Throws std::runtime_error when one of its constants does not parse (the
// version or the development address), which a correct build never does.
fw::AppConfig app_config();

// The icon the windows carry: RGBA, 256 × 228.
fw::Icon default_window_icon();

fw::PackageInfo package_info();

}  // namespace config
