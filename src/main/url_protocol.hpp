#pragma once
// Registration of the telvanor:// scheme for the current user, at every start.

#include <expected>
#include <string>
#include <vector>

#include "platform/desktop/registry_tool.hpp"

namespace telvanor {

inline constexpr const char* kUrlProtocolFailurePrefix =
    "[deep-link] Impossible d’enregistrer le protocole telvanor:// : ";

std::expected<void, std::string> run_reg(platform::RegistryTool& tool, const std::vector<std::string>& args);

// Writes the scheme's four entries in order; the first failure stops it.
std::expected<void, std::string> register_url_protocol(
    platform::RegistryTool& tool, const std::expected<std::string, std::string>& exe_path);

}  // namespace telvanor
