#pragma once
// The per-user settings tool that URL-scheme registration drives with "add"
// commands (key, "/ve" or "/v" name, "/d" data, "/f").

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class RegistryTool {
 public:
  virtual ~RegistryTool() = default;
  // Runs one command and waits for it: its exit code, or why it could not start.
  virtual std::expected<int, std::string> run(const std::vector<std::string>& args) = 0;
};

// Keeps the entries in a per-user store and, once a scheme's open command is
// written, registers the scheme with the desktop (XDG desktop entry and
// default handler) for the current user.
std::unique_ptr<RegistryTool> make_xdg_registry_tool();

// The path of the running program.
std::expected<std::string, std::string> current_executable_path();

}  // namespace platform
