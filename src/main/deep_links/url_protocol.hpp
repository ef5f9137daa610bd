#pragma once
// Registration of the telvanor:// scheme for the current user, at every start.

#include <expected>
#include <string>
#include <vector>

#include "framework/config.hpp"
#include "platform/desktop/registry_tool.hpp"

namespace telvanor {

inline constexpr const char* kUrlProtocolFailurePrefix =
    "[deep-link] Impossible d’enregistrer le protocole telvanor:// : ";

std::expected<void, std::string> run_reg(platform::RegistryTool& tool, const std::vector<std::string>& args);

// Writes the scheme's four entries in order; the first failure stops it.
std::expected<void, std::string> register_url_protocol(
    platform::RegistryTool& tool, const std::expected<std::string, std::string>& exe_path);

// The application as the desktop's entries show it: its own entry named after
// the identifier, tied to the windows by their class, with the window icon.
platform::DesktopIdentity desktop_identity(const fw::AppConfig& config, const fw::Icon& icon);

}  // namespace telvanor
