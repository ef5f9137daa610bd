// The suggested name and the starting folder of the save dialog.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>

#include "base/text.hpp"
#include "main/downloads/download_names.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;

// A name as given and the suggestion sanitize_download_file_name must return for it.
struct NameCase {
  const char* given;
  const char* suggested;
};

TEST(DownloadFileName, SanitisingTable) {
  // Separators, reserved and control characters become "_". Ends are trimmed of white space and
  // dots, in turn. Inner spaces, accents, CJK and emoji are kept, and invalid bytes become U+FFFD.
  // For example "..\\..\\x" becomes ".._.._x" and then loses its leading dots to give "_.._x". A
  // leading tab turns into "_" and is therefore not trimmed. An empty or all-dot result gives
  // "fichier".
  const NameCase cases[] = {
      {"", "fichier"},
      {"...", "fichier"},
      {" .. ", "fichier"},
      {" . . ", "fichier"},
      {"   ", "fichier"},
      {"\u3000\u00a0\u2028", "fichier"},
      {"  rapport: final?.pdf  ", "rapport_ final_.pdf"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {"..\\..\\x", "_.._x"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"notes.", "notes"},
      {"  .bashrc  ", "bashrc"},
      {" . x . ", "x"},
      {"a\tb", "a_b"},
      {"a\nb.txt", "a_b.txt"},
      {"\tcolonne", "_colonne"},
      {"<>:\"|?*", "_______"},
      {"nul\x01\x1f\x7f", "nul___"},
      {"c1\u0080\u0085\u009f", "c1___"},
      {"\u00a0déjà vu\u00a0", "déjà vu"},
      {"Café « crème » été.txt", "Café « crème » été.txt"},
      {"日本語 報告.pdf", "日本語 報告.pdf"},
      {"photo 👋🏽.jpg", "photo 👋🏽.jpg"},
      {"a\u00a0b", "a\u00a0b"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"\xc3", "\uFFFD"},
  };
  for (const auto& [given, suggested] : cases) {
    EXPECT_EQ(sanitize_download_file_name(given), suggested) << "given: " << given;
  }
}

// Hostile names built from the characters that matter: whatever comes in,
// the suggestion is valid UTF-8, not empty, has no separator or control
// character and no white space at its ends.
TEST(DownloadFileName, AnyInputGivesAUsableName) {
  // The pieces mix dots and spaces, separators, C0 and C1 controls, Unicode spaces and line
  // separators, non-ASCII letters, reserved characters, a lone 0xFF and a truncated three-byte
  // sequence.
  const char* pieces[] = {".",    " ",        "/",      "\\",     ":",      "\t", "\n", "\r",
                          "\x7f", "\u0085",   "\u00a0", "\u2028", "\u3000", "a",  "é",  "日",
                          "👋",    "\"",       "*",      "?",      "<",      ">",  "|",  "\x01",
                          "\xff", "\xe2\x82", "..",     "~",      "$",      "'"};
  // A fixed seed makes every failure reproducible: 5000 names of 0 to 24 pieces each.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string name;
    for (int i = length(random); i > 0; --i) name += pieces[pick(random)];
    std::string suggested = sanitize_download_file_name(name);
    // Prints the generated name alongside any failed assertion below.
    SCOPED_TRACE(name);
    ASSERT_FALSE(suggested.empty());
    ASSERT_EQ(base::sanitize_utf8(suggested), suggested);
    ASSERT_EQ(base::trim(suggested), suggested);
    // Checked per UTF-16 unit: C0 up to 0x1F, DEL and C1 from 0x7F to 0x9F, and the nine reserved
    // characters are all refused.
    for (char16_t unit : base::utf8_to_utf16(suggested)) {
      ASSERT_FALSE(unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F)) << "control character " << int(unit);
      ASSERT_EQ(std::u16string_view(u"\"*/:<>?\\|").find(unit), std::u16string_view::npos);
    }
  }
}

// The two variables, the set of paths that exist, the current folder (nullopt when unreadable) and
// the expected start folder.
struct FolderCase {
  const char* what;
  std::optional<std::string> profile;
  std::optional<std::string> home;
  std::set<std::string> existing;
  std::optional<std::string> current;
  std::string expected;
};

TEST(DownloadStartFolder, RulesTable) {
  const std::string bad_utf8 = "/p\xff";
  // The order traced by the rows: the profile's Downloads, then the home's Downloads, then the
  // home itself even when it does not exist, then the current folder, and finally ".". A profile
  // or home that is not valid UTF-8 is skipped.
  const FolderCase cases[] = {
      {"profile with Downloads", "/p", "/h", {"/p/Downloads", "/h/Downloads"}, "/c", "/p/Downloads"},
      {"profile without Downloads, home with", "/p", "/h", {"/h/Downloads"}, "/c", "/h/Downloads"},
      {"home without Downloads", std::nullopt, "/h", {"/h"}, "/c", "/h"},
      {"home that does not exist", std::nullopt, "/nulle-part", {}, "/c", "/nulle-part"},
      {"profile not Unicode",
       bad_utf8,
       "/h",
       {bad_utf8 + "/Downloads", "/h/Downloads"},
       "/c",
       "/h/Downloads"},
      {"home not Unicode", std::nullopt, bad_utf8, {bad_utf8 + "/Downloads"}, "/c", "/c"},
      {"neither", std::nullopt, std::nullopt, {"/c/Downloads"}, "/c", "/c"},
      {"neither, current folder unreadable", std::nullopt, std::nullopt, {}, std::nullopt, "."},
  };
  for (const auto& c : cases) {
    DownloadDirInputs inputs;
    // The inputs replace the environment, the existence check and the current-folder lookup, so
    // the rules run without touching the real system.
    inputs.variable = [&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "USERPROFILE") return c.profile;
      if (std::string(name) == "HOME") return c.home;
      return std::nullopt;
    };
    inputs.exists = [&](const fs::path& path) { return c.existing.contains(path.string()); };
    inputs.current_dir = [&]() -> std::optional<fs::path> {
      if (!c.current) return std::nullopt;
      return fs::path(*c.current);
    };
    EXPECT_EQ(download_dir_from(inputs).string(), c.expected) << c.what;
  }
}

// The same rules against the real environment and file system.
class RealStartFolder : public ::testing::Test {
 protected:
  // The current folder and both variables are saved here; TearDown restores them, unsetting any
  // variable that was unset before.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("telvanor-start-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    saved_cwd_ = fs::current_path();
    for (const char* name : {"USERPROFILE", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }
  fs::path root_;
  fs::path saved_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The first check uses the profile's Downloads. Unsetting USERPROFILE gives the home, even without
// Downloads, and then home/Downloads once it exists. Unsetting HOME leaves the current folder.
TEST_F(RealStartFolder, ProfileThenHomeThenCurrentFolder) {
  fs::create_directories(root_ / "profile" / "Downloads");
  fs::create_directories(root_ / "home");
  ::setenv("USERPROFILE", (root_ / "profile").c_str(), 1);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  EXPECT_EQ(default_download_dir(), root_ / "profile" / "Downloads");

  ::unsetenv("USERPROFILE");
  EXPECT_EQ(default_download_dir(), root_ / "home");
  fs::create_directories(root_ / "home" / "Downloads");
  EXPECT_EQ(default_download_dir(), root_ / "home" / "Downloads");

  ::unsetenv("HOME");
  fs::current_path(root_);
  EXPECT_EQ(default_download_dir(), fs::current_path());

  // A current folder that was removed cannot be read.
  fs::create_directories(root_ / "gone");
  // Once the current folder is removed, reading it fails, so the result falls back to ".".
  fs::current_path(root_ / "gone");
  fs::remove(root_ / "gone");
  EXPECT_EQ(default_download_dir(), fs::path("."));
}

}  // namespace
}  // namespace telvanor
