/*
 * Resolves each BaseDirectory to a path from a DirectoryEnvironment, which tests can swap for the
 * process's own. base_directory dispatches on the enum. Per-user base folders come from
 * under_home: an absolute XDG variable, else a fixed folder below the home. User folders come from
 * user_directory, which parses user-dirs.dirs in the config folder, and application folders append
 * the identifier through app_folder. system_directory_environment fills the environment from
 * getenv, plain file reads, the password database, /proc/self/exe and the working directory, and
 * every failure comes back as an error sentence rather than an empty path.
 */
#include "framework/plugins/base_directories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/plugins/path_ops.hpp"

namespace fw {
namespace {

// HOME wins only when absolute; a relative HOME such as "me" is ignored and the password-database
// home is tried next, under the same absolute rule.
std::optional<std::string> home_of(const DirectoryEnvironment& environment) {
  if (auto home = environment.variable("HOME"); home && path_ops::is_absolute(*home)) return home;
  if (path_ops::is_absolute(environment.home)) return environment.home;
  return std::nullopt;
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::string> xdg_variable(const DirectoryEnvironment& environment, const std::string& name) {
  auto value = environment.variable(name);
  if (value && path_ops::is_absolute(*value)) return value;
  return std::nullopt;
}

// Example: with XDG_CACHE_HOME unset and HOME=/home/a, the fallback ".cache" gives /home/a/.cache;
// a relative XDG_CACHE_HOME falls through to the same result.
OpResult<std::string> under_home(const DirectoryEnvironment& environment, const std::string& variable,
                                 std::string_view fallback) {
  if (auto set = xdg_variable(environment, variable)) return *set;
  auto home = home_of(environment);
  if (!home) return std::unexpected(std::string("the home directory is not known"));
  return path_ops::join({*home, std::string(fallback)});
}

// One user directory from user-dirs.dirs: lines of the form
// XDG_MUSIC_DIR="$HOME/Music" or XDG_MUSIC_DIR="/absolute/path".
OpResult<std::string> user_directory(const DirectoryEnvironment& environment, const std::string& key,
                                     std::string_view what) {
  // Every failure, from an unknown config folder to no usable line, gives this same sentence
  // naming the directory.
  const std::string missing = "no " + std::string(what) + " directory is set up for this user";
  auto home = home_of(environment);
  // The file is looked for in the same config folder that the kConfig directory resolves to.
  auto config = under_home(environment, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(missing);
  auto text = environment.read_file(*config + "/user-dirs.dirs");
  if (!text) return std::unexpected(missing);

  // The loop never stops early, so when a key appears twice the last usable line wins.
  std::optional<std::string> found;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(key + "=\"") || line.size() < key.size() + 3) continue;
    // The value starts just past KEY=" and ends before the next quote; for XDG_MUSIC_DIR (13
    // characters) it starts at index 15.
    const std::size_t close = line.find('"', key.size() + 2);
    if (close == std::string::npos) continue;
    std::string value = line.substr(key.size() + 2, close - key.size() - 2);
    // $HOME is expanded only at the very start, skipping its five characters; such a line is
    // dropped when no home is known rather than kept literally.
    if (value.starts_with("$HOME")) {
      if (!home) continue;
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEfoo" is not a path below home
      value = *home + rest;
    }
    // A value that is still relative after expansion, such as "Music", is skipped.
    if (!path_ops::is_absolute(value)) continue;
    // Normalized and stripped of trailing slashes, so the comparison with the home below sees the
    // plain form; a lone "/" is kept.
    found = path_ops::normalize(value);
    while (found->size() > 1 && found->back() == '/') found->pop_back();
  }
  // A user directory set to the home itself means the user switched it off.
  if (!found || (home && *found == path_ops::normalize(*home))) return std::unexpected(missing);
  return *found;
}

// Installed programs find their resources in the library folder beside their
// bin folder; a program run from its build tree keeps them next to itself.
OpResult<std::string> resource_directory(const DirectoryEnvironment& environment, std::string_view package) {
  // Without an absolute executable path there is no folder to start from.
  if (!path_ops::is_absolute(environment.executable_path)) {
    return std::unexpected(std::string("the program's own location is not known"));
  }
  const std::string bin = path_ops::dirname(environment.executable_path);
  // Inside a bundle rooted at APPDIR (absolute, and containing the bin folder): APPDIR=/tmp/x with
  // bin /tmp/x/usr/bin gives /tmp/x/usr/lib/<package>.
  if (auto appdir = xdg_variable(environment, "APPDIR"); appdir && bin.starts_with(*appdir + "/")) {
    return path_ops::join({*appdir, "usr/lib", std::string(package)});
  }
  // Only these exact folders map to a sibling lib: /usr/bin gives /usr/lib/<package>,
  // /usr/local/bin gives /usr/local/lib/<package>; /opt/x/bin falls through to itself.
  for (const char* prefix : {"/usr/bin", "/usr/local/bin"}) {
    if (bin == prefix) return path_ops::join({path_ops::dirname(bin), "lib", std::string(package)});
  }
  return bin;
}

// An error from the base passes through unchanged, and an empty identifier is refused rather than
// joined, so the app's folder is never the shared base itself; `below` names a sub-folder such as
// logs.
OpResult<std::string> app_folder(const OpResult<std::string>& base, std::string_view identifier,
                                 std::string_view below = {}) {
  if (!base) return base;
  if (identifier.empty()) return std::unexpected(std::string("the application has no identifier"));
  return path_ops::join({*base, std::string(identifier), std::string(below)});
}

}  // namespace

DirectoryEnvironment system_directory_environment() {
  DirectoryEnvironment environment;
  // Empty variables count as unset, so XDG_CONFIG_HOME= behaves as if it were absent.
  environment.variable = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  // Binary mode and rdbuf copy the bytes as they are; a missing or unreadable file gives nothing.
  environment.read_file = [](const std::string& path) -> std::optional<std::string> {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };
  // The password-database home is the fallback that home_of uses when HOME is unset or relative.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    environment.home = entry->pw_dir;
  }
  std::array<char, 4096> buffer{};
  // readlink does not end the text with a terminator, so the returned length bounds the copy; a
  // failure leaves executable_path empty.
  if (ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1); length > 0) {
    environment.executable_path.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  // The buffer is reused here because the executable path was already copied out of it.
  if (char* cwd = getcwd(buffer.data(), buffer.size()); cwd != nullptr) environment.cwd = cwd;
  return environment;
}

// Data and LocalData share one folder, as do AppData and AppLocalData; the app log folder is the
// logs sub-folder of the app data folder.
OpResult<std::string> base_directory(BaseDirectory directory, const DirectoryEnvironment& environment,
                                     std::string_view identifier, std::string_view package_name) {
  switch (directory) {
    case BaseDirectory::kAudio:
      return user_directory(environment, "XDG_MUSIC_DIR", "music");
    case BaseDirectory::kCache:
      return under_home(environment, "XDG_CACHE_HOME", ".cache");
    case BaseDirectory::kConfig:
      return under_home(environment, "XDG_CONFIG_HOME", ".config");
    case BaseDirectory::kData:
    case BaseDirectory::kLocalData:
      return under_home(environment, "XDG_DATA_HOME", ".local/share");
    case BaseDirectory::kDocument:
      return user_directory(environment, "XDG_DOCUMENTS_DIR", "documents");
    case BaseDirectory::kDownload:
      return user_directory(environment, "XDG_DOWNLOAD_DIR", "download");
    case BaseDirectory::kPicture:
      return user_directory(environment, "XDG_PICTURES_DIR", "pictures");
    case BaseDirectory::kPublic:
      return user_directory(environment, "XDG_PUBLICSHARE_DIR", "public share");
    case BaseDirectory::kVideo:
      return user_directory(environment, "XDG_VIDEOS_DIR", "videos");
    case BaseDirectory::kResource:
      return resource_directory(environment, package_name);
    case BaseDirectory::kTemp:
      // TMPDIR counts only when absolute; otherwise /tmp, so kTemp never fails.
      if (auto tmp = xdg_variable(environment, "TMPDIR")) return *tmp;
      return std::string("/tmp");
    case BaseDirectory::kAppConfig:
      return app_folder(under_home(environment, "XDG_CONFIG_HOME", ".config"), identifier);
    case BaseDirectory::kAppData:
    case BaseDirectory::kAppLocalData:
      return app_folder(under_home(environment, "XDG_DATA_HOME", ".local/share"), identifier);
    case BaseDirectory::kAppCache:
      return app_folder(under_home(environment, "XDG_CACHE_HOME", ".cache"), identifier);
    case BaseDirectory::kAppLog:
      return app_folder(under_home(environment, "XDG_DATA_HOME", ".local/share"), identifier, "logs");
    case BaseDirectory::kDesktop:
      return user_directory(environment, "XDG_DESKTOP_DIR", "desktop");
    case BaseDirectory::kExecutable:
      return under_home(environment, "XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::kFont: {
      // Fonts live in the fonts sub-folder of the data home, e.g. /home/a/.local/share/fonts.
      auto data = under_home(environment, "XDG_DATA_HOME", ".local/share");
      if (!data) return data;
      return path_ops::join({*data, "fonts"});
    }
    case BaseDirectory::kHome: {
      auto home = home_of(environment);
      if (!home) return std::unexpected(std::string("the home directory is not known"));
      return *home;
    }
    case BaseDirectory::kRuntime:
      // Unlike the other base folders, the runtime folder has no fallback below the home.
      if (auto runtime = xdg_variable(environment, "XDG_RUNTIME_DIR")) return *runtime;
      return std::unexpected(std::string("no runtime directory is set up for this session"));
    case BaseDirectory::kTemplate:
      return user_directory(environment, "XDG_TEMPLATES_DIR", "templates");
  }
  // Reached only for an integer cast to BaseDirectory that names no enumerator.
  return std::unexpected(std::string("unknown base directory"));
}

}  // namespace fw
