#pragma once
// Writing a file's new content without touching the file until it is
// complete: the bytes go to a temporary file beside it, which is renamed over
// it at the end. The result looks like an ordinary write: an existing file
// keeps its mode, a new one gets the process's usual mode (0666 less the
// umask), and a symbolic link keeps pointing at the file whose content
// changed.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace telvanor {

class ReplacementFile {
 public:
  // Prepares new content for `path`. Errors are the system's texts.
  static std::expected<ReplacementFile, std::string> create(const std::filesystem::path& path);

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
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, int fd, bool keep_mode,
                  unsigned mode, unsigned owner, unsigned group);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool keep_mode_ = false;  // the target existed: its mode and owner carry over
  unsigned mode_ = 0;
  unsigned owner_ = 0;
  unsigned group_ = 0;
};

}  // namespace telvanor
