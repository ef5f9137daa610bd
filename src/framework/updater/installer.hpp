#pragma once
// Handing a verified installer to the system: it is written into a private
// folder as an executable file and started detached with the arguments of the
// configured install mode.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::updater {

// How much the installer may ask of the user.
enum class InstallMode {
  Passive,  // shows its progress, asks nothing
  BasicUi,  // its basic interface, which may ask
  Quiet,    // shows nothing, asks nothing
};

std::optional<InstallMode> parse_install_mode(std::string_view text);

// The arguments the installer is started with, after its own path:
//   passive → --passive      basicUi → --basic-ui      quiet → --quiet
std::vector<std::string> installer_arguments(InstallMode mode);

// The folder under which installers are kept: the user's cache folder for the
// application (`$XDG_CACHE_HOME/<identifier>/updates`, else `~/.cache/…`).
std::filesystem::path default_installer_root(std::string_view identifier);

// Writes `bytes` into a new private (0700) folder under `root` as the file
// `file_name` (a safe default replaces an unusable name), made executable
// only once it is complete. Returns its path.
std::expected<std::filesystem::path, std::string> keep_installer(const std::filesystem::path& root,
                                                                 std::string_view file_name,
                                                                 std::span<const std::uint8_t> bytes);

// Removes the folder that `keep_installer` made for `installer`.
void discard_installer(const std::filesystem::path& installer);

// Starts `installer` with `args` in a session of its own, without waiting,
// its input from /dev/null and none of this process's other descriptors.
std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& args);

}  // namespace fw::updater
