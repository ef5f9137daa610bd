#pragma once
// The application's build-time configuration: identity, the two windows,
// build, bundle, updater and security settings, the window icon and the
// package information. Nothing here is read from disk or the environment.

#include <string>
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

// Development builds (the build option TELVANOR_DEV_SERVER) load their pages
// from the development server instead of the embedded table.
#ifdef TELVANOR_DEV_SERVER
inline constexpr bool kUseDevelopmentServer = true;
#else
inline constexpr bool kUseDevelopmentServer = false;
#endif

// The origin of the application's pages in this build, as the windows load them.
std::string page_origin();

// Throws std::runtime_error when one of its constants does not parse (the
// version or the development address), which a correct build never does.
fw::AppConfig app_config();

// The icon the windows carry: RGBA, 256 × 228.
fw::Icon default_window_icon();

fw::PackageInfo package_info();

}  // namespace config
