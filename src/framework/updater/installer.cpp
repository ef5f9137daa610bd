/*
 * Keeps a downloaded installer in its own locked folder until it is started. create makes the
 * private root, a fresh install-XXXXXX folder locked through a held descriptor, and the file
 * inside it. write and flush fill the file, map reads it back for checking, and seal makes it
 * executable and closes it. The folder lock lasts until destruction, which keeps
 * remove_older_installers away from folders in use; an unsealed object removes its folder.
 * start_installer launches the sealed file detached.
 */
#include "framework/updater/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace fw::updater {
namespace {

constexpr std::string_view kDefaultInstallerName = "installer";

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// A name we are willing to create: plain characters, no path parts.
bool usable_file_name(std::string_view name) {
  // For example, "setup-1.2.run" passes, while "../setup" and "setup run" are refused. ".hidden"
  // and "-x" fail the check on the first character below.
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
  // lstat is used rather than stat, so a symbolic link in the folder's place is seen as a link. It
  // then fails the S_ISDIR test and is refused, not followed.
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected("cannot inspect " + folder.string() + ": " + errno_text(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return std::unexpected(folder.string() + " is not a folder of this user");
  }
  // All permission bits, set-id and sticky included, must be exactly 0700. Only a differing mode
  // is changed, so a folder that is already private is left alone.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("cannot make " + folder.string() + " private: " + errno_text(errno));
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  // This loops because write may take fewer bytes than asked or be interrupted by a signal; an
  // interruption retries the same bytes.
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

// Owns the spawn file actions and attributes and destroys only those whose init succeeded, so
// every early return of start_installer releases them.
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
  if (text == "passive") return InstallMode::kPassive;
  if (text == "basicUi") return InstallMode::kBasicUi;
  if (text == "quiet") return InstallMode::kQuiet;
  return std::nullopt;
}

std::vector<std::string> installer_arguments(InstallMode mode) {
  switch (mode) {
    case InstallMode::kPassive:
      return {"--passive"};
    case InstallMode::kBasicUi:
      return {"--basic-ui"};
    case InstallMode::kQuiet:
      return {"--quiet"};
  }
  return {};
}

std::filesystem::path default_installer_root(std::string_view identifier) {
  std::filesystem::path cache;
  // Only absolute values are taken. With XDG_CACHE_HOME=/c and identifier "app" the root is
  // /c/app/updates; with neither variable usable and uid 1000 it is <temp>/cache-1000/app/updates.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    cache = std::filesystem::temp_directory_path() / ("cache-" + std::to_string(::getuid()));
  }
  return cache / std::string(identifier) / "updates";
}

constexpr std::string_view kFolderPrefix = "install-";

std::expected<InstallerFile, std::string> InstallerFile::create(const std::filesystem::path& root,
                                                                std::string_view file_name) {
  if (auto ready = private_folder(root); !ready) return std::unexpected(ready.error());
  // mkdtemp replaces the six X characters with a unique suffix and creates the folder with mode
  // 0700. It fails rather than reuse a name that already exists.
  std::string pattern = (root / (std::string(kFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("cannot create a folder under " + root.string() + ": " + errno_text(errno));
  }
  const std::filesystem::path folder(pattern);
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Locked before anything is in it: a sweep that finds it unlocked and empty
  // may remove it, and then the file below cannot be made.
  if (folder_fd < 0 || ::flock(folder_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (folder_fd >= 0) ::close(folder_fd);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::unexpected("cannot lock " + folder.string() + ": " + errno_text(error));
  }
  const std::filesystem::path path =
      folder / std::string(usable_file_name(file_name) ? file_name : kDefaultInstallerName);
  // O_EXCL and O_NOFOLLOW make this fail on any existing entry, link or file, instead of opening
  // it; the new folder is then removed again.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    ::close(folder_fd);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return std::unexpected("cannot create " + path.string() + ": " + errno_text(error));
  }
  return InstallerFile(folder, path, fd, folder_fd);
}

InstallerFile::InstallerFile(std::filesystem::path folder, std::filesystem::path path, int fd, int folder_fd)
    : folder_(std::move(folder)), path_(std::move(path)), fd_(fd), folder_fd_(folder_fd) {}

// The moved-from object is left marked sealed and without descriptors, so its destructor neither
// removes the folder now owned here nor closes anything.
InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      sealed_(std::exchange(other.sealed_, true)) {}

InstallerFile::~InstallerFile() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
  // The folder is removed while its lock is still held, and the folder descriptor is closed only
  // afterwards, so a concurrent sweep cannot lock the folder in between.
  if (!sealed_) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

void InstallerFile::unmap() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapped_);
  mapping_ = nullptr;
  mapped_ = 0;
}

std::expected<void, std::string> InstallerFile::write(std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(fd_, bytes); !written) {
    return std::unexpected("cannot write " + path_.string() + ": " + written.error());
  }
  return {};
}

std::expected<void, std::string> InstallerFile::flush() {
  if (::fsync(fd_) != 0) return std::unexpected("cannot write " + path_.string() + ": " + errno_text(errno));
  return {};
}

std::expected<std::span<const std::uint8_t>, std::string> InstallerFile::map() {
  unmap();
  struct stat info {};
  if (::fstat(fd_, &info) != 0)
    return std::unexpected("cannot read " + path_.string() + ": " + errno_text(errno));
  // An empty file comes back as an empty span without a mapping, since mmap refuses a length of
  // zero. The unmap above drops any earlier mapping first.
  if (info.st_size == 0) return std::span<const std::uint8_t>();
  void* mapping = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapping == MAP_FAILED)
    return std::unexpected("cannot read " + path_.string() + ": " + errno_text(errno));
  mapping_ = mapping;
  mapped_ = static_cast<std::size_t>(info.st_size);
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapping_), mapped_);
}

std::expected<std::filesystem::path, std::string> InstallerFile::seal() {
  // The mapping is dropped first, so a span returned by map must not be used after seal.
  unmap();
  // Executable only once every verified byte is in place.
  if (::fchmod(fd_, 0700) != 0)
    return std::unexpected("cannot write " + path_.string() + ": " + errno_text(errno));
  if (::close(std::exchange(fd_, -1)) != 0) {
    return std::unexpected("cannot write " + path_.string() + ": " + errno_text(errno));
  }
  // From here on the destructor keeps the folder. The folder descriptor and its lock stay until
  // destruction; after that a sweep may remove the installer.
  sealed_ = true;
  return path_;
}

void remove_older_installers(const std::filesystem::path& root) {
  std::error_code error;
  // In the error-code form, a missing or unreadable root gives an empty loop rather than an
  // exception. Every failure below just skips that entry.
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kFolderPrefix) || !entry.is_directory(error) || entry.is_symlink(error)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A folder whose installer is still arriving is locked by its download.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
    ::close(fd);
  }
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
  // In the child, standard input reads /dev/null and every descriptor above standard error is
  // closed.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The child starts with no blocked signals and every signal at its default action, in a new
  // session. It therefore does not share this process's session or inherit its ignored signals.
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv points into words, which must outlive the spawn; the first word is the installer's own
  // path.
  std::vector<std::string> words;
  words.push_back(installer.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // posix_spawn returns its error number instead of setting errno. Only ETXTBSY is retried, up to
  // 20 times 25 ms apart, about half a second in all. The child is never waited for.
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
