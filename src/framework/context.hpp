#pragma once
// Everything the application is built from: configuration, assets, icon,
// package information, permissions and the interface scripts that run in
// every page before its own.

#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/config.hpp"
#include "framework/permissions.hpp"

namespace fw {

// The origin under which the embedded pages are served.
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";

// The origin the pages come from: the development server's in development
// builds, the embedded table's otherwise. Only this origin's top-level pages
// get the bridge.
std::string page_origin(const AppConfig& config);
// The address of an application page ("index.html") under that origin.
std::string page_address(const AppConfig& config, std::string_view page);

class Context {
 public:
  AppConfig config;
  AssetResolver assets;
  Icon default_icon;
  PackageInfo package;
  PermissionTable permissions;
  std::vector<std::string> init_scripts;  // the framework's interface first
};

}  // namespace fw
