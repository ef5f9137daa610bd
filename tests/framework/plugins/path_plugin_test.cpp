/*
 * Checks how base directories are found from a faked environment, then drives the path plugin's
 * commands through the fixture's page-call routing. XDG variables are honoured only when absolute,
 * and the user-dirs file must give a quoted "$HOME/…" or absolute value. Resource folders come
 * from the executable's location. The plugin refuses relative paths that climb out of their base
 * directory and directory numbers it does not know.
 */
#include <gtest/gtest.h>

#include <map>

#include "framework/plugins/base_directories.hpp"
#include "plugin_fixture.hpp"

namespace plugins_test {
namespace {

using fw::BaseDirectory;
using fw::Json;

// Both lookups capture their maps by value, so the returned environment stays usable after the
// caller's maps are gone. A missing key answers with no value, just as an unset variable or an
// unreadable file does.
fw::DirectoryEnvironment environment(std::map<std::string, std::string> variables,
                                     std::map<std::string, std::string> files = {}) {
  fw::DirectoryEnvironment env;
  env.variable = [variables](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  env.read_file = [files](const std::string& path) -> std::optional<std::string> {
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  // Home is used only when HOME is absent from `variables`, as the test at the end of the
  // base-directory tests shows.
  env.home = "/home/fallback";
  env.executable_path = "/opt/telvanor/telvanor-desktop";
  env.cwd = "/work/here";
  return env;
}

// Each entry after the first three tries a different malformed form: "$HOME" alone means the
// folder is switched off, "$HOMEimages" lacks the slash after $HOME, and the template value is
// unquoted and relative.
const std::string kUserDirs =
    "# written by xdg-user-dirs-update\n"
    "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
    "XDG_MUSIC_DIR=\"/srv/musique/\"\n"
    "XDG_VIDEOS_DIR=\"$HOME\"\n"
    "XDG_PICTURES_DIR=\"$HOMEimages\"\n"
    "XDG_TEMPLATES_DIR=relative/not/quoted\n";

// Cache comes from XDG_CACHE_HOME because it is absolute. Data ignores the relative XDG_DATA_HOME
// and falls back to "$HOME/.local/share". The app folders append the identifier (the third
// argument), and logs go under app data.
TEST(BaseDirectories, FollowTheXdgRules) {
  const auto env = environment({{"HOME", "/home/ana"},
                                {"XDG_CACHE_HOME", "/var/cache/ana"},
                                {"XDG_DATA_HOME", "relative/ignored"},
                                {"XDG_RUNTIME_DIR", "/run/user/1000"}},
                               {{"/home/ana/.config/user-dirs.dirs", kUserDirs}});
  auto dir = [&](BaseDirectory which) {
    return fw::base_directory(which, env, "chat.telvanor.desktop", "telvanor_desktop");
  };
  const std::pair<BaseDirectory, const char*> found[] = {
      {BaseDirectory::kCache, "/var/cache/ana"},
      {BaseDirectory::kConfig, "/home/ana/.config"},
      {BaseDirectory::kData, "/home/ana/.local/share"},  // a relative XDG value does not count
      {BaseDirectory::kLocalData, "/home/ana/.local/share"},
      {BaseDirectory::kAppConfig, "/home/ana/.config/chat.telvanor.desktop"},
      {BaseDirectory::kAppData, "/home/ana/.local/share/chat.telvanor.desktop"},
      {BaseDirectory::kAppCache, "/var/cache/ana/chat.telvanor.desktop"},
      {BaseDirectory::kAppLog, "/home/ana/.local/share/chat.telvanor.desktop/logs"},
      {BaseDirectory::kDesktop, "/home/ana/Bureau"},
      {BaseDirectory::kDownload, "/home/ana/Téléchargements"},
      {BaseDirectory::kAudio, "/srv/musique"},
      {BaseDirectory::kExecutable, "/home/ana/.local/bin"},
      {BaseDirectory::kFont, "/home/ana/.local/share/fonts"},
      {BaseDirectory::kHome, "/home/ana"},
      {BaseDirectory::kRuntime, "/run/user/1000"},
      {BaseDirectory::kTemp, "/tmp"},
      {BaseDirectory::kResource, "/opt/telvanor"},
  };
  // The audio entry shows that the trailing slash of "/srv/musique/" is dropped. The resource
  // entry is the folder holding executable_path.
  for (const auto& [which, path] : found) {
    auto got = dir(which);
    // got.error() is evaluated only when the assertion fails, so it is never read from a result
    // that holds a value.
    ASSERT_TRUE(got.has_value()) << static_cast<int>(which) << ": " << got.error();
    EXPECT_EQ(*got, path) << static_cast<int>(which);
  }
  // Not set up, set to the home itself (switched off) or malformed.
  for (BaseDirectory which : {BaseDirectory::kDocument, BaseDirectory::kPublic, BaseDirectory::kVideo,
                              BaseDirectory::kPicture, BaseDirectory::kTemplate}) {
    auto got = dir(which);
    // As with the check above, *got is streamed only on failure, which is exactly when a value
    // exists.
    ASSERT_FALSE(got.has_value()) << static_cast<int>(which) << " gave " << *got;
    EXPECT_NE(got.error().find("is set up for this user"), std::string::npos) << got.error();
  }
}

// Under a "bin" folder the resource folder becomes the sibling "lib/" plus the fourth argument.
// With APPDIR set, the same rule applies inside the mounted tree.
TEST(BaseDirectories, InstalledProgramsFindResourcesInTheLibraryFolder) {
  auto env = environment({{"HOME", "/home/ana"}});
  env.executable_path = "/usr/bin/telvanor-desktop";
  EXPECT_EQ(fw::base_directory(BaseDirectory::kResource, env, "id", "telvanor_desktop"),
            "/usr/lib/telvanor_desktop");
  env = environment({{"APPDIR", "/tmp/.mount_x"}});
  env.executable_path = "/tmp/.mount_x/usr/bin/telvanor-desktop";
  EXPECT_EQ(fw::base_directory(BaseDirectory::kResource, env, "id", "telvanor_desktop"),
            "/tmp/.mount_x/usr/lib/telvanor_desktop");
}

// With no HOME the fallback home feeds derived folders too. The runtime folder has no fallback, so
// it is an error.
TEST(BaseDirectories, HomeFallsBackToThePasswordEntryAndRuntimeMayBeMissing) {
  const auto env = environment({});
  EXPECT_EQ(fw::base_directory(BaseDirectory::kHome, env, "id", "pkg"), "/home/fallback");
  EXPECT_EQ(fw::base_directory(BaseDirectory::kConfig, env, "id", "pkg"), "/home/fallback/.config");
  EXPECT_FALSE(fw::base_directory(BaseDirectory::kRuntime, env, "id", "pkg").has_value());
}

class PathPlugin : public PluginFixture {
 protected:
  // Only HOME is set, so resolve falls back to the environment's "/work/here" working directory.
  void SetUp() override { build(fw::DesktopServices{nullptr, environment({{"HOME", "/home/ana"}})}); }
};

// Directory 14 answers with the app data folder and 13 with the app config folder; a null or
// missing path means the base itself. The path is normalized before it is appended.
TEST_F(PathPlugin, ResolvesDirectoriesBelowTheApplicationsIdentifier) {
  const std::string identifier = app_->context().config.identifier;
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 14}, {"path", nullptr}}),
            "/home/ana/.local/share/" + identifier);
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 13}, {"path", "state/./window.json"}}),
            "/home/ana/.config/" + identifier + "/state/window.json");
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 21}}), "/home/ana");
}

// Absolute paths are refused as well as climbing ones. A ".." that stays inside the base, as in
// "a/../b", is allowed.
TEST_F(PathPlugin, APathBelowABaseDirectoryCannotLeaveIt) {
  for (const char* escape : {"../../etc/passwd", "/etc/passwd", "a/../../x"}) {
    Answer answer = call("plugin:path|resolve_directory", {{"directory", 21}, {"path", escape}});
    EXPECT_FALSE(answer.ok) << escape << " gave " << answer.value;
  }
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 21}, {"path", "a/../b"}}), "/home/ana/b");
}

// 0, 24 and -1 are out of range, while 2.5 and "Home" are the wrong type; each gets the same
// argument error.
TEST_F(PathPlugin, RefusesAnUnknownDirectoryNumber) {
  for (const Json& directory : {Json(0), Json(24), Json(-1), Json(2.5), Json("Home")}) {
    EXPECT_NE(
        refused("plugin:path|resolve_directory", {{"directory", directory}}).find("invalid args `directory`"),
        std::string::npos)
        << directory;
  }
}

// Where the library functions return no value, extname and basename refuse with a message naming
// the path. A non-string element in `paths` fails argument parsing.
TEST_F(PathPlugin, TextOperations) {
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {"/a", "b", "../c"}}}), "/a/c");
  EXPECT_EQ(ok("plugin:path|resolve", {{"paths", {"x", "y"}}}), "/work/here/x/y");
  EXPECT_EQ(ok("plugin:path|normalize", {{"path", "/a//b/./c/.."}}), "/a/b");
  EXPECT_EQ(ok("plugin:path|dirname", {{"path", "/a/b/c.txt"}}), "/a/b");
  EXPECT_EQ(ok("plugin:path|extname", {{"path", "/a/b/c.txt"}}), "txt");
  EXPECT_EQ(ok("plugin:path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}), "c");
  EXPECT_EQ(ok("plugin:path|basename", {{"path", "/a/b/c.txt"}, {"ext", nullptr}}), "c.txt");
  EXPECT_EQ(ok("plugin:path|is_absolute", {{"path", "a"}}), false);
  EXPECT_EQ(refused("plugin:path|extname", {{"path", "/a/README"}}), "\"/a/README\" has no extension");
  EXPECT_EQ(refused("plugin:path|basename", {{"path", "/"}}), "\"/\" has no file name");
  EXPECT_NE(refused("plugin:path|join", {{"paths", {"a", 1}}}).find("expected a sequence of strings"),
            std::string::npos);
}

}  // namespace
}  // namespace plugins_test
