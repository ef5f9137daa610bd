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

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::filesystem::path& path) {
  auto target = resolve_links(path);
  if (!target) return std::unexpected(target.error());
  bool keep_mode = false;
  struct stat info {};
  if (::stat(target->c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return std::unexpected(system_text(EISDIR));
    // A file this user may not write stays as it is, as with a plain write.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
      return std::unexpected(system_text(errno));
    keep_mode = true;
  }
  std::filesystem::path folder = target->parent_path();
  if (folder.empty()) folder = ".";
  const std::string stem = "." + name_stem(target->filename().string()) + ".";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path temporary = folder / (stem + random_suffix() + ".part");
    // 0666 here lets the kernel apply the umask, as for any new file.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      return ReplacementFile(*target, std::move(temporary), fd, keep_mode, info.st_mode & 0777, info.st_uid,
                             info.st_gid);
    }
    if (errno != EEXIST) return std::unexpected(system_text(errno));
  }
  return std::unexpected(system_text(EEXIST));
}

ReplacementFile::ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, int fd,
                                 bool keep_mode, unsigned mode, unsigned owner, unsigned group)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      fd_(fd),
      keep_mode_(keep_mode),
      mode_(mode),
      owner_(owner),
      group_(group) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : target_(std::move(other.target_)),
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
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(system_text(errno));
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(system_text(errno));
  temporary_.clear();
  return {};
}

}  // namespace telvanor
