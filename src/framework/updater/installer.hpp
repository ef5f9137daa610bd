#pragma once
// Handing a verified installer to the system: it is written into a private
// folder as it arrives, made executable once verified, and started detached
// with the arguments of the configured install mode.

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
  kPassive,  // shows its progress, asks nothing
  kBasicUi,  // its basic interface, which may ask
  kQuiet,    // shows nothing, asks nothing
};

std::optional<InstallMode> parse_install_mode(std::string_view text);

// The arguments the installer is started with, after its own path:
//   passive → --passive      basicUi → --basic-ui      quiet → --quiet
std::vector<std::string> installer_arguments(InstallMode mode);

// The folder under which installers are kept: the user's cache folder for the
// application (`$XDG_CACHE_HOME/<identifier>/updates`, else `~/.cache/…`).
std::filesystem::path default_installer_root(std::string_view identifier);

// An installer being received: a file in a new private (0700) folder
// `install-XXXXXX` under the root, written as it arrives and made executable
// only once it is complete and verified. While it lives, its folder is locked
// so that a sweep by another check or install leaves it alone. Dropped
// unsealed, it removes its folder.
class InstallerFile {
 public:
  // `file_name` is used when it is a plain name, else a safe default.
  static std::expected<InstallerFile, std::string> create(const std::filesystem::path& root,
                                                          std::string_view file_name);
  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&&) = delete;
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;
  ~InstallerFile();

  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // Everything written is on disk.
  std::expected<void, std::string> flush();
  // The file's bytes, read back (mapped, not copied) for a check that needs
  // them whole. Valid until the file is sealed or dropped.
  std::expected<std::span<const std::uint8_t>, std::string> map();
  // Makes the complete file executable and closes it; the folder stays.
  std::expected<std::filesystem::path, std::string> seal();

  const std::filesystem::path& path() const { return path_; }

 private:
  InstallerFile(std::filesystem::path folder, std::filesystem::path path, int fd, int folder_fd);
  void unmap();

  std::filesystem::path folder_;
  std::filesystem::path path_;
  int fd_ = -1;
  int folder_fd_ = -1;  // holds the folder's lock
  void* mapping_ = nullptr;
  std::size_t mapped_ = 0;
  bool sealed_ = false;
};

// Removes the `install-*` folders under `root` that no running check or
// install holds: installers started earlier, and what an ended process left.
void remove_older_installers(const std::filesystem::path& root);

// Removes the folder that an InstallerFile made for `installer`.
void discard_installer(const std::filesystem::path& installer);

// Starts `installer` with `args` in a session of its own, without waiting,
// its input from /dev/null and none of this process's other descriptors.
std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& args);

}  // namespace fw::updater
