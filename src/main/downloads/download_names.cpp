/*
 * Chooses the suggested name and starting folder for a saved download. The name is cleaned as
 * UTF-16, so each character to replace is one unit, and is then trimmed. The folder comes from
 * download_dir_from, whose environment lookup, existence check and current-folder lookup are
 * passed in. default_download_dir wires those three to the real process.
 */
#include "main/downloads/download_names.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/text.hpp"

namespace telvanor {
namespace {

bool replaced_in_name(char16_t unit) {
  switch (unit) {
    case u'"':
    case u'*':
    case u'/':
    case u':':
    case u'<':
    case u'>':
    case u'?':
    case u'\\':
    case u'|':
      return true;
    default:
      // Besides the listed characters, the C0 controls, DEL and the C1 controls U+0080 to U+009F
      // are replaced.
      return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F);
  }
}

std::string_view trim_dots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// A variable that is set but not valid UTF-8 counts as unset.
std::optional<std::string> unicode_variable(const DownloadDirInputs& inputs, const char* name) {
  auto value = inputs.variable(name);
  // A value that sanitize_utf8 would change is not valid UTF-8, so the variable is treated as
  // unset and the next source is tried.
  if (!value || base::sanitize_utf8(*value) != *value) return std::nullopt;
  return value;
}

}  // namespace

std::string sanitize_download_file_name(std::string_view text) {
  // Every replaced character lies below U+00A0, so one UTF-16 unit each.
  std::u16string units = base::utf8_to_utf16(text);
  for (char16_t& unit : units) {
    if (replaced_in_name(unit)) unit = u'_';
  }
  std::string name = base::utf16_to_utf8(units);
  // White space is trimmed both before and after the dots are removed. So ` . name . ` gives
  // `name`, while `...` trims to empty and becomes the default name.
  std::string_view trimmed = base::trim(base::trim(trim_dots(base::trim(name))));
  if (trimmed.empty()) return std::string(kDefaultDownloadName);
  return std::string(trimmed);
}

std::filesystem::path download_dir_from(const DownloadDirInputs& inputs) {
  // USERPROFILE is used only when its Downloads folder exists; otherwise HOME is tried.
  if (auto profile = unicode_variable(inputs, "USERPROFILE")) {
    std::filesystem::path downloads = std::filesystem::path(*profile) / "Downloads";
    if (inputs.exists(downloads)) return downloads;
  }
  if (auto home = unicode_variable(inputs, "HOME")) {
    std::filesystem::path downloads = std::filesystem::path(*home) / "Downloads";
    if (inputs.exists(downloads)) return downloads;
    // Under HOME the Downloads subfolder is preferred, and HOME itself is returned when that
    // folder is absent. Existence is checked only for the Downloads folders.
    return std::filesystem::path(*home);
  }
  if (auto current = inputs.current_dir()) return *current;
  // The last fallback, used when the current folder cannot be read.
  return std::filesystem::path(".");
}

std::filesystem::path default_download_dir() {
  DownloadDirInputs inputs;
  inputs.variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  inputs.exists = [](const std::filesystem::path& path) {
    // The error-code overloads turn file-system failures into false or nothing instead of
    // exceptions.
    std::error_code error;
    return std::filesystem::exists(path, error);
  };
  inputs.current_dir = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return current;
  };
  return download_dir_from(inputs);
}

}  // namespace telvanor
