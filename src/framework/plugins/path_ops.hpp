#pragma once
// POSIX path text operations of the "path" plugin. They work on the text
// alone and never touch the file system.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::path_ops {

bool is_absolute(std::string_view path);
// Resolves "." and ".." and repeated separators; keeps a trailing separator;
// "" becomes ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/", normalised; "." when nothing is left.
std::string join(const std::vector<std::string>& parts);
// Parts taken from the right until one is absolute, put before `cwd` when none
// is, normalised, without a trailing separator.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// The path without its last part ("." for a bare name, "/" for the root).
std::string dirname(std::string_view path);
// The last part, without `ext` when it ends with it; nothing for the root or "".
std::optional<std::string> basename(std::string_view path, std::optional<std::string_view> ext);
// The text after the last dot of the last part, without the dot; nothing when
// there is none (a leading dot starts a hidden name, not an extension).
std::optional<std::string> extname(std::string_view path);

}  // namespace fw::path_ops
