#pragma once
// The base directories of the "path" plugin, found the way this desktop
// defines them: the XDG base-directory variables, the user directories of
// user-dirs.dirs, and the application's identifier below the per-user ones.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/backend.hpp"

namespace fw {

// The page-side numbering of the directories.
enum class BaseDirectory {
  kAudio = 1,
  kCache,
  kConfig,
  kData,
  kLocalData,
  kDocument,
  kDownload,
  kPicture,
  kPublic,
  kVideo,
  kResource,
  kTemp,
  kAppConfig,
  kAppData,
  kAppLocalData,
  kAppCache,
  kAppLog,
  kDesktop,
  kExecutable,
  kFont,
  kHome,
  kRuntime,
  kTemplate,
};
inline constexpr int kLastBaseDirectory = static_cast<int>(BaseDirectory::kTemplate);

// Where the directories are read from; replaced in tests.
struct DirectoryEnvironment {
  std::function<std::optional<std::string>(const std::string& name)> variable;
  std::function<std::optional<std::string>(const std::string& path)> read_file;
  std::string home;             // the user's home when HOME is unset
  std::string executable_path;  // the running program
  std::string cwd;              // for resolving relative paths
};

// The running process's own environment.
DirectoryEnvironment system_directory_environment();

// The directory's path; an error sentence when the desktop does not define it.
// `identifier` names the application's own folders, `package_name` its
// installed resource folder.
OpResult<std::string> base_directory(BaseDirectory directory, const DirectoryEnvironment& environment,
                                     std::string_view identifier, std::string_view package_name);

}  // namespace fw
