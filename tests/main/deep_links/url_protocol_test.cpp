/*
 * Checks register_url_protocol twice: against a recording RegistryTool, then against the real XDG
 * tool. The recorder captures every argument vector and can fail one chosen run. The tests
 * therefore pin the exact four registry commands and their order, that writing stops at the first
 * failure, and the sentence formed for each kind of failure. The XDG tests point HOME and the XDG
 * data and config folders at a per-process temporary folder and register there. They then read
 * back the desktop entries, the default handler reported by xdg-mime and the installed 256-pixel
 * PNG icon.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "main/deep_links/url_protocol.hpp"

namespace telvanor {
namespace {

// Each call is recorded before its outcome is chosen, so after a failure runs.size() counts the
// failing run too.
class RecordingTool final : public platform::RegistryTool {
 public:
  std::vector<std::vector<std::string>> runs;
  std::size_t fail_at = SIZE_MAX;  // index of the run that fails
  // Returned unchanged at fail_at: an int value stands for the tool's exit code, an unexpected for
  // a tool that could not be started.
  std::expected<int, std::string> failure = 1;
  std::expected<int, std::string> run(const std::vector<std::string>& args) override {
    runs.push_back(args);
    // The index of the run just pushed is runs.size() - 1. With fail_at = 1, the first call (index
    // 0) returns 0 and the second returns failure.
    if (runs.size() - 1 == fail_at) return failure;
    return 0;
  }
};

// The path holds a space, so the command value quotes it before "%1", while DefaultIcon gets the
// bare path and "URL Protocol" is written with empty data.
TEST(RegisterUrlProtocol, WritesTheFourEntriesInOrder) {
  RecordingTool tool;
  ASSERT_TRUE(register_url_protocol(tool, std::string("/opt/Telvanor Desktop/telvanor")));
  using Args = std::vector<std::string>;
  ASSERT_EQ(tool.runs.size(), 4u);
  EXPECT_EQ(tool.runs[0],
            (Args{"add", "HKCU\\Software\\Classes\\telvanor", "/ve", "/d", "URL:Telvanor Protocol", "/f"}));
  EXPECT_EQ(tool.runs[1],
            (Args{"add", "HKCU\\Software\\Classes\\telvanor", "/v", "URL Protocol", "/d", "", "/f"}));
  EXPECT_EQ(tool.runs[2], (Args{"add", "HKCU\\Software\\Classes\\telvanor\\DefaultIcon", "/ve", "/d",
                                "/opt/Telvanor Desktop/telvanor", "/f"}));
  EXPECT_EQ(tool.runs[3], (Args{"add", "HKCU\\Software\\Classes\\telvanor\\shell\\open\\command", "/ve", "/d",
                                "\"/opt/Telvanor Desktop/telvanor\" \"%1\"", "/f"}));
}

// Three failure shapes: exit code 1 at run 1 stops after two runs; a start error at run 0 stops
// after one; and exit code -2 at the last run (index 3) is reported with its sign.
TEST(RegisterUrlProtocol, TheFirstFailureStopsWithItsSentence) {
  RecordingTool exits;
  exits.fail_at = 1;
  auto result = register_url_protocol(exits, std::string("/bin/telvanor"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "reg.exe a quitté avec le code 1");
  EXPECT_EQ(exits.runs.size(), 2u);

  RecordingTool cannot_start;
  cannot_start.fail_at = 0;
  cannot_start.failure = std::unexpected(std::string("No such file or directory"));
  result = register_url_protocol(cannot_start, std::string("/bin/telvanor"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Impossible de lancer reg.exe : No such file or directory");
  EXPECT_EQ(cannot_start.runs.size(), 1u);

  RecordingTool negative;
  negative.fail_at = 3;
  negative.failure = -2;
  EXPECT_EQ(register_url_protocol(negative, std::string("/bin/telvanor")).error(),
            "reg.exe a quitté avec le code -2");
}

// An unknown program path is refused with the wrapped sentence before the tool runs at all.
TEST(RegisterUrlProtocol, WithoutTheProgramPathNothingIsWritten) {
  RecordingTool tool;
  auto result = register_url_protocol(tool, std::unexpected(std::string("introuvable")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Impossible de déterminer le chemin de Telvanor : introuvable");
  EXPECT_TRUE(tool.runs.empty());
}

// The desktop registration for real, in a private data folder.
TEST(XdgRegistryTool, RegistersTheSchemeWithTheDesktop) {
  namespace fs = std::filesystem;
  // The PID in the name keeps concurrent test processes apart, and remove_all clears what an
  // earlier run with the same PID left.
  fs::path home = fs::temp_directory_path() / ("telvanor-reg-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  auto tool = platform::make_xdg_registry_tool();
  // The path holds a space, a dollar sign, a backtick and a percent sign, each of which must be
  // escaped on a desktop Exec line.
  ASSERT_TRUE(register_url_protocol(*tool, std::string("/opt/My App/tel$van`or%s")));

  std::ifstream entry(home / "data" / "applications" / "telvanor-url-handler.desktop");
  std::stringstream text;
  text << entry.rdbuf();
  EXPECT_NE(text.str().find("MimeType=x-scheme-handler/telvanor;"), std::string::npos) << text.str();
  // Quoted and escaped for the desktop entry, then once more as a string value.
  EXPECT_NE(text.str().find(R"(Exec="/opt/My App/tel\\$van\\`or%%s" %u)"), std::string::npos) << text.str();
  EXPECT_TRUE(fs::exists(home / "data" / "telvanor" / "registry.json"));

  // A plain path goes unquoted, as simple launchers expect.
  ASSERT_TRUE(register_url_protocol(*tool, std::string("/opt/telvanor/bin/telvanor")));
  // Reading the entry again shows that the second registration rewrote it, and that the plain path
  // now fills a whole Exec line.
  std::ifstream plain_entry(home / "data" / "applications" / "telvanor-url-handler.desktop");
  std::stringstream plain;
  plain << plain_entry.rdbuf();
  EXPECT_NE(plain.str().find("\nExec=/opt/telvanor/bin/telvanor %u\n"), std::string::npos) << plain.str();

  // popen runs xdg-mime with this process's modified environment, so it reads the same temporary
  // folders.
  FILE* query = ::popen("xdg-mime query default x-scheme-handler/telvanor", "r");
  ASSERT_NE(query, nullptr);
  // fgets keeps the newline, which is why the expected name ends with "\n".
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof(line), query), nullptr);
  ::pclose(query);
  EXPECT_STREQ(line, "telvanor-url-handler.desktop\n");
  fs::remove_all(home);
}

// Reads in binary so the PNG bytes come back unchanged; a missing file gives an empty string.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The application's own entry and icon beside the scheme's, as docks and
// menus read them.
TEST(XdgRegistryTool, WritesTheApplicationsEntryAndInstallsItsIcon) {
  namespace fs = std::filesystem;
  // The home folder is not created here, so every folder the files land in must be made by the
  // registration itself.
  fs::path home = fs::temp_directory_path() / ("telvanor-entry-" + std::to_string(::getpid()));
  fs::remove_all(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  const fw::AppConfig config = config::app_config();
  const fw::Icon icon = config::default_window_icon();
  // Passing the desktop identity makes the tool also write the application's own entry, named
  // after config.identifier, and install its icon.
  auto tool = platform::make_xdg_registry_tool(desktop_identity(config, icon));
  ASSERT_TRUE(register_url_protocol(*tool, std::string("/opt/telvanor/bin/telvanor")));

  const std::string id = config.identifier;
  const fs::path applications = home / "data" / "applications";
  const std::string own = file_text(applications / (id + ".desktop"));
  // Each line is matched with the newlines around it (the header with its trailing newline only),
  // so a key must fill a whole line and cannot just be a prefix of a longer value.
  const std::vector<std::string> lines = {"[Desktop Entry]\n",
                                          "\nType=Application\n",
                                          "\nName=" + config.product_name + "\n",
                                          "\nExec=/opt/telvanor/bin/telvanor\n",
                                          "\nStartupWMClass=" + id + "\n",
                                          "\nIcon=" + id + "\n"};
  for (const std::string& line : lines) {
    EXPECT_NE(own.find(line), std::string::npos) << line << " in\n" << own;
  }
  EXPECT_EQ(fw::desktop_window_class(config), id);  // what the backends put in WM_CLASS
  // The scheme's entry names its icon by identifier as well, never by an absolute path under /opt.
  const std::string handler = file_text(applications / "telvanor-url-handler.desktop");
  EXPECT_NE(handler.find("\nIcon=" + id + "\n"), std::string::npos) << handler;
  EXPECT_EQ(handler.find("Icon=/opt"), std::string::npos) << handler;

  // A square PNG in the user's hicolor theme: the icon centred, transparent around it.
  const std::string png = file_text(home / "data" / "icons" / "hicolor" / "256x256" / "apps" / (id + ".png"));
  // libpng's simplified API: begin_read fills in width and height, and setting RGBA before
  // finish_read makes every pixel four bytes.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  image.format = PNG_FORMAT_RGBA;
  ASSERT_EQ(image.width, 256u);
  ASSERT_EQ(image.height, 256u);
  // For RGBA at 256 by 256 this is 256 * 256 * 4 = 262144 bytes.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
  // Rows of padding above the icon; an icon 128 pixels high would give top = (256 - 128) / 2 = 64.
  const std::uint32_t top = (256 - icon.height) / 2;
  EXPECT_EQ(pixels[3], 0);  // first row: padding
  for (std::uint32_t y : {0u, icon.height / 2, icon.height - 1}) {
    // Samples the middle column of the icon's first, middle and last rows. With top 64 and y 0,
    // in_png starts 64 * 256 * 4 = 65536 bytes in, plus the column offset.
    const std::size_t at = (std::size_t{y} * icon.width + icon.width / 2) * 4;
    const std::size_t in_png = (std::size_t{top + y} * 256 + icon.width / 2) * 4;
    EXPECT_TRUE(std::equal(&icon.rgba[at], &icon.rgba[at] + 4, &pixels[in_png])) << "row " << y;
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace telvanor
