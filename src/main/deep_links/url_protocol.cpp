#include "main/deep_links/url_protocol.hpp"

namespace telvanor {

std::expected<void, std::string> run_reg(platform::RegistryTool& tool, const std::vector<std::string>& args) {
  // Launch failures and nonzero exit codes are kept apart, so the message says whether reg.exe ran
  // at all.
  auto exit_code = tool.run(args);
  if (!exit_code) return std::unexpected("Impossible de lancer reg.exe : " + exit_code.error());
  if (*exit_code != 0) return std::unexpected("reg.exe a quitté avec le code " + std::to_string(*exit_code));
  return {};
}

std::expected<void, std::string> register_url_protocol(
    platform::RegistryTool& tool, const std::expected<std::string, std::string>& exe_path) {
  if (!exe_path)
    return std::unexpected("Impossible de déterminer le chemin de Telvanor : " + exe_path.error());
  const std::string& path = *exe_path;
  // Both the program path and %1, where Windows puts the opened link, are quoted so that paths and
  // links containing spaces stay single arguments.
  std::string open_command = "\"" + path + "\" \"%1\"";
  // /ve targets the key's default value and /v a named one, /d gives the data and /f overwrites
  // without asking. The empty "URL Protocol" value marks the key as a URL scheme.
  const std::vector<std::vector<std::string>> entries = {
      {"add", "HKCU\\Software\\Classes\\telvanor", "/ve", "/d", "URL:Telvanor Protocol", "/f"},
      {"add", "HKCU\\Software\\Classes\\telvanor", "/v", "URL Protocol", "/d", "", "/f"},
      {"add", "HKCU\\Software\\Classes\\telvanor\\DefaultIcon", "/ve", "/d", path, "/f"},
      {"add", "HKCU\\Software\\Classes\\telvanor\\shell\\open\\command", "/ve", "/d", open_command, "/f"},
  };
  for (const auto& args : entries) {
    // An error returns the failing step's message, and the later entries are not written.
    if (auto done = run_reg(tool, args); !done) return done;
  }
  return {};
}

platform::DesktopIdentity desktop_identity(const fw::AppConfig& config, const fw::Icon& icon) {
  return platform::DesktopIdentity{fw::desktop_entry_name(config), config.product_name,
                                   fw::desktop_window_class(config), config.identifier,
                                   platform::IconPixels{icon.width, icon.height, icon.rgba}};
}

}  // namespace telvanor
