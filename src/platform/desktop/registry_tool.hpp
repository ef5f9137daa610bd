#pragma once
// The per-user settings tool that URL-scheme registration drives with "add"
// commands (key, "/ve" or "/v" name, "/d" data, "/f").

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/png_image.hpp"

namespace platform {

class RegistryTool {
 public:
  virtual ~RegistryTool() = default;
  // Runs one command and waits for it: its exit code, or why it could not start.
  virtual std::expected<int, std::string> run(const std::vector<std::string>& args) = 0;
};

// What the desktop shows of the application: its own desktop entry, and the
// icon that both entries name.
struct DesktopIdentity {
  std::string entry_name;    // file name of the application's entry ("….desktop"); empty: none is written
  std::string name;          // shown in menus and docks
  std::string window_class;  // WM_CLASS of the application's windows (StartupWMClass)
  std::string icon_name;     // name of the icon in the icon theme
  IconPixels icon;           // installed as a PNG under the user's hicolor theme
};

// Keeps the entries in a per-user store and, once a scheme's open command is
// written, registers the scheme with the desktop (XDG desktop entry and
// default handler) for the current user. With an identity it also installs
// the application's icon and writes the application's own desktop entry,
// which runs the same program.
std::unique_ptr<RegistryTool> make_xdg_registry_tool(DesktopIdentity identity = {});

// The path of the running program.
std::expected<std::string, std::string> current_executable_path();

}  // namespace platform
