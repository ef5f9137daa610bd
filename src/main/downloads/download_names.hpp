#pragma once
// Where a download is suggested to go: the name offered in the save dialog
// and the folder it opens in.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvanor {

inline constexpr std::string_view kDefaultDownloadName = "fichier";

// A file name safe for the dialog's suggestion: characters that file systems
// or shells treat specially and control characters become "_", then white
// space and dots are trimmed from both ends; "fichier" when nothing is left.
// Pure; invalid UTF-8 comes out as U+FFFD.
std::string sanitize_download_file_name(std::string_view text);

// The folder in which the save dialog opens, from the process's environment
// and current folder.
std::filesystem::path default_download_dir();

// The same rules with their inputs given: `variable(name)` is the raw value of
// an environment variable (nothing when unset), `exists(path)` whether a
// file-system entry is there, `current_dir()` the current folder (nothing when
// it cannot be read).
struct DownloadDirInputs {
  std::function<std::optional<std::string>(const char* name)> variable;
  std::function<bool(const std::filesystem::path&)> exists;
  std::function<std::optional<std::filesystem::path>()> current_dir;
};
std::filesystem::path download_dir_from(const DownloadDirInputs& inputs);

}  // namespace telvanor
