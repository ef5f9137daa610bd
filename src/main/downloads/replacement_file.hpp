#pragma once
// Writing a file's new content without touching the file until it is
// complete: the bytes go to a temporary file in the same folder, which takes
// the file's place at the end (a new inode: hard links to the old file keep
// the old content). The temporary file has no name while it fills (O_TMPFILE),
// so a process that ends abruptly leaves nothing behind; where the file system
// cannot make one, it is a hidden named file removed on every ordinary end.
// From its first byte it is no more open to other users than the file it
// replaces. The result looks like an ordinary write: an existing file keeps
// its mode, a new one gets the process's usual mode (0666 less the umask), and
// a symbolic link keeps pointing at the file whose content changed.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace telvanor {

inline constexpr std::string_view kNotARegularFile = "ce n’est pas un fichier ordinaire";

enum class TemporaryKind {
  kUnnamed,  // O_TMPFILE where the file system has it, else a named file
  kNamed,    // always a named file
};

class ReplacementFile {
 public:
  // Prepares new content for `path`, which must be absent, a regular file or
  // a link to one. Errors are the system's texts (or kNotARegularFile).
  static std::expected<ReplacementFile, std::string> create(const std::filesystem::path& path,
                                                            TemporaryKind kind = TemporaryKind::kUnnamed);

  // Whether `path` could be replaced now (create() checks again).
  static std::expected<void, std::string> check(const std::filesystem::path& path);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless the content was committed.
  ~ReplacementFile();

  std::expected<void, std::string> write(std::span<const char> bytes);
  // Puts the complete content in place of the file.
  std::expected<void, std::string> commit();

  // The file whose content is replaced (the end of any symbolic links).
  const std::filesystem::path& target() const { return target_; }
  // The named temporary file; empty while it has no name.
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  struct Parts {
    std::filesystem::path target;
    std::filesystem::path folder;
    std::filesystem::path temporary;
    int fd = -1;
    bool keep_mode = false;
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
  };
  static std::expected<void, std::string> inspect(const std::filesystem::path& path, Parts& parts,
                                                  unsigned& create_mode);
  explicit ReplacementFile(Parts parts);
  void discard();
  std::expected<void, std::string> give_name();

  std::filesystem::path target_;
  std::filesystem::path folder_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool keep_mode_ = false;  // the target existed: its mode and owner carry over
  unsigned mode_ = 0;
  unsigned owner_ = 0;
  unsigned group_ = 0;
};

}  // namespace telvanor
