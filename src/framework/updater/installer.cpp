#include "framework/updater/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace fw::updater {
namespace {

constexpr std::string_view kDefaultInstallerName = "installer";

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// A name we are willing to create: plain characters, no path parts.
bool usable_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 128) return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return name.front() != '.' && name.front() != '-';
}

// Makes `folder` (and missing parents) and insists that it is a real folder
// of ours that nobody else may enter.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected("cannot inspect " + folder.string() + ": " + errno_text(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return std::unexpected(folder.string() + " is not a folder of this user");
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot make " + folder.string() + " private: " + errno_text(errno));
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::optional<InstallMode> parse_install_mode(std::string_view text) {
  if (text == "passive") return InstallMode::Passive;
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  return std::nullopt;
}

std::vector<std::string> installer_arguments(InstallMode mode) {
  switch (mode) {
    case InstallMode::Passive:
      return {"--passive"};
    case InstallMode::BasicUi:
      return {"--basic-ui"};
    case InstallMode::Quiet:
      return {"--quiet"};
  }
  return {};
}

std::filesystem::path default_installer_root(std::string_view identifier) {
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    cache = std::filesystem::temp_directory_path() / ("cache-" + std::to_string(::getuid()));
  }
  return cache / std::string(identifier) / "updates";
}

std::expected<std::filesystem::path, std::string> keep_installer(const std::filesystem::path& root,
                                                                 std::string_view file_name,
                                                                 std::span<const std::uint8_t> bytes) {
  if (auto ready = private_folder(root); !ready) return std::unexpected(ready.error());
  std::string pattern = (root / "install-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("cannot create a folder under " + root.string() + ": " + errno_text(errno));
  }
  const std::filesystem::path folder(pattern);
  const std::filesystem::path path =
      folder / std::string(usable_file_name(file_name) ? file_name : kDefaultInstallerName);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    discard_installer(path);
    return std::unexpected("cannot create " + path.string() + ": " + errno_text(error));
  }
  auto written = write_all(fd, bytes);
  // Executable only once every verified byte is in place.
  if (written && (::fsync(fd) != 0 || ::fchmod(fd, 0700) != 0)) written = std::unexpected(errno_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  if (!written) {
    discard_installer(path);
    return std::unexpected("cannot write " + path.string() + ": " + written.error());
  }
  return path;
}

void discard_installer(const std::filesystem::path& installer) {
  std::error_code ignored;
  std::filesystem::remove_all(installer.parent_path(), ignored);
}

std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& args) {
  SpawnSetup setup;
  if (posix_spawn_file_actions_init(&setup.actions) != 0)
    return std::unexpected(std::string("out of memory"));
  setup.actions_ready = true;
  if (posix_spawnattr_init(&setup.attributes) != 0) return std::unexpected(std::string("out of memory"));
  setup.attributes_ready = true;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words;
  words.push_back(installer.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int result = 0;
  // Another thread's fork may briefly hold the file open for writing.
  for (int attempt = 0; attempt < 20; ++attempt) {
    pid_t child = 0;
    result = posix_spawn(&child, installer.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (result != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (result != 0) return std::unexpected("cannot start " + installer.string() + ": " + errno_text(result));
  return {};
}

}  // namespace fw::updater
