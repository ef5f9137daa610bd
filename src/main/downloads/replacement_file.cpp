#include "main/downloads/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

namespace telvanor {
namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;
// Room left in a file-name component for the temporary file's own marks.
constexpr std::size_t kNameStemBytes = 120;
constexpr int kNameAttempts = 16;

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

// Follows `path` through symbolic links to the entry an ordinary write would
// reach (which need not exist yet).
std::expected<std::filesystem::path, std::string> resolve_links(std::filesystem::path path) {
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(system_text(errno));
    }
    if (!S_ISLNK(info.st_mode)) return path;
    if (followed == kMaxLinks) return std::unexpected(system_text(ELOOP));
    std::error_code error;
    std::filesystem::path link = std::filesystem::read_symlink(path, error);
    if (error) return std::unexpected(error.message());
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
}

// The first bytes of a name, cut at a character boundary.
std::string name_stem(const std::string& name) {
  if (name.size() <= kNameStemBytes) return name;
  std::size_t end = kNameStemBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix.push_back(kDigits[device() % 16]);
  return suffix;
}

std::filesystem::path temporary_name(const std::filesystem::path& folder,
                                     const std::filesystem::path& target) {
  return folder / ("." + name_stem(target.filename().string()) + "." + random_suffix() + ".part");
}

// The errors by which a kernel or a file system says it has no O_TMPFILE.
bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

std::expected<void, std::string> ReplacementFile::check(const std::filesystem::path& path) {
  Parts parts;
  unsigned create_mode = 0;
  return inspect(path, parts, create_mode);
}

std::expected<void, std::string> ReplacementFile::inspect(const std::filesystem::path& path, Parts& parts,
                                                          unsigned& create_mode) {
  auto target = resolve_links(path);
  if (!target) return std::unexpected(target.error());
  // An existing file's mode from the start, so that a private file's new
  // content is never open to others; a new file's usual mode (0666 here
  // lets the kernel apply the umask).
  create_mode = 0666;
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::unexpected(system_text(EISDIR));
    // A FIFO or a device would be swapped for a plain file: not ours to do.
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(kNotARegularFile));
    // A file this user may not write stays as it is, as with a plain write.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
      return std::unexpected(system_text(errno));
    parts.keep_mode = true;
    parts.mode = info.st_mode & 0777;
    parts.owner = info.st_uid;
    parts.group = info.st_gid;
    create_mode = parts.mode;
  }
  parts.target = *target;
  parts.folder = target->parent_path();
  if (parts.folder.empty()) parts.folder = ".";
  return {};
}

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& path,
                                                                    TemporaryKind kind) {
  Parts parts;
  unsigned create_mode = 0;
  if (auto usable = inspect(path, parts, create_mode); !usable) return std::unexpected(usable.error());

  if (kind == TemporaryKind::kUnnamed) {
    parts.fd = ::open(parts.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
    if (parts.fd >= 0) return ReplacementFile(std::move(parts));
    if (!lacks_unnamed_files(errno)) return std::unexpected(system_text(errno));
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path temporary = temporary_name(parts.folder, parts.target);
    parts.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (parts.fd >= 0) {
      parts.temporary = std::move(temporary);
      return ReplacementFile(std::move(parts));
    }
    if (errno != EEXIST) return std::unexpected(system_text(errno));
  }
  return std::unexpected(system_text(EEXIST));
}

ReplacementFile::ReplacementFile(Parts parts)
    : target_(std::move(parts.target)),
      folder_(std::move(parts.folder)),
      temporary_(std::move(parts.temporary)),
      fd_(parts.fd),
      keep_mode_(parts.keep_mode),
      mode_(parts.mode),
      owner_(parts.owner),
      group_(parts.group) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      keep_mode_(other.keep_mode_),
      mode_(other.mode_),
      owner_(other.owner_),
      group_(other.group_) {
  other.temporary_.clear();
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<void, std::string> ReplacementFile::write(std::span<const char> bytes) {
  if (fd_ < 0) return std::unexpected(system_text(EBADF));
  while (!bytes.empty()) {
    ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// An unnamed file gets a hidden name beside the target, from which it is
// renamed over it: rename is the one step that replaces a name atomically.
std::expected<void, std::string> ReplacementFile::give_name() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path temporary = temporary_name(folder_, target_);
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW);
    // Without /proc, only the descriptor itself can be linked (which needs a
    // privilege that ordinary users lack).
    if (linked != 0 && errno == ENOENT)
      linked = ::linkat(fd_, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH);
    if (linked == 0) {
      temporary_ = std::move(temporary);
      return {};
    }
    if (errno != EEXIST) return std::unexpected(system_text(errno));
  }
  return std::unexpected(system_text(EEXIST));
}

std::expected<void, std::string> ReplacementFile::commit() {
  if (fd_ < 0) return std::unexpected(system_text(EBADF));
  if (keep_mode_) {
    // The owner and group carry over where we may set them (our own file, a
    // group we belong to); the mode always does, without set-id bits.
    if (::fchown(fd_, owner_, group_) != 0) (void)::fchown(fd_, static_cast<uid_t>(-1), group_);
    if (::fchmod(fd_, mode_) != 0) return std::unexpected(system_text(errno));
  }
  // The content is on disk before the name points at it.
  if (::fsync(fd_) != 0) return std::unexpected(system_text(errno));
  if (temporary_.empty()) {
    if (auto named = give_name(); !named) return named;
  }
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(system_text(errno));
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(system_text(errno));
  temporary_.clear();
  return {};
}

}  // namespace telvanor
