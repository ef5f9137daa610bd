// The clipboard and the browser opener of this desktop, for real: GTK's
// clipboard on the test display and xdg-open with a recording browser.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/shell_commands.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/url_opener.hpp"

namespace telvanor {
namespace {

// GTK is initialised once for the suite and the test fails there without a display; each test
// reads the CLIPBOARD selection through a fresh GTK reader.
class DesktopClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override { clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
  GtkClipboard* clipboard_ = nullptr;
  std::unique_ptr<platform::ClipboardReader> reader_ = platform::make_gtk_clipboard_reader();
};

TEST_F(DesktopClipboard, TextComesBackUnchanged) {
  // The length -1 means the text is read up to its NUL; accented letters, guillemets, an emoji and
  // the final newline must all survive.
  gtk_clipboard_set_text(clipboard_, "Salut « tout le monde » 👋\n", -1);
  EXPECT_EQ(read_clipboard_text(*reader_).value(), "Salut « tout le monde » 👋\n");
}

TEST_F(DesktopClipboard, AnImageAloneIsNoText) {
  // A 4×4 RGB image with 8 bits per sample; the local reference is dropped once the clipboard has
  // been given the image.
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(image, 0xff0000ff);
  gtk_clipboard_set_image(clipboard_, image);
  g_object_unref(image);
  auto text = read_clipboard_text(*reader_);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Impossible de lire le presse-papiers : ")) << text.error();
}

TEST_F(DesktopClipboard, AnEmptyClipboardIsNoText) {
  // Setting then clearing gives an empty clipboard, which must yield the exact "no text" message,
  // not the generic prefix alone.
  gtk_clipboard_set_text(clipboard_, "avant", -1);
  gtk_clipboard_clear(clipboard_);
  auto text = read_clipboard_text(*reader_);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Impossible de lire le presse-papiers : aucun texte dans le presse-papiers");
}

// xdg-open hands web addresses to the user's default handler: here a
// recording "browser" made the default in a private configuration.
TEST(DesktopOpener, TheBrowserReceivesTheSerialisedUrl) {
  namespace fs = std::filesystem;
  // The folder is named by process id; the fake browser writes its first argument to seen.txt and
  // needs execute permission to be launched.
  fs::path folder = fs::temp_directory_path() / ("telvanor-opener-" + std::to_string(::getpid()));
  fs::create_directories(folder / "data" / "applications");
  fs::path seen = folder / "seen.txt";
  fs::path browser = folder / "browser";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
  fs::permissions(browser, fs::perms::owner_all);
  // Registers the fake browser as handler for https links, with %u passing the URL as its
  // argument.
  std::ofstream(folder / "data" / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DESKTOP_SESSION");
  // HOME and the XDG folders point into the test folder, so this default is written there and not
  // to the user's own settings.
  ASSERT_EQ(std::system("xdg-mime default recorder.desktop x-scheme-handler/https"), 0);

  auto opener = platform::make_xdg_url_opener();
  // The browser runs after open returns, so the result is polled every 50 ms for up to 5 seconds;
  // seen.txt is removed first so an earlier answer is not read.
  auto received_for = [&](const std::string& url) {
    fs::remove(seen);
    EXPECT_TRUE(open_external_url(*opener, url));
    std::string received;
    for (int i = 0; i < 100 && received.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(seen);
      std::stringstream text;
      text << in.rdbuf();
      received = text.str();
    }
    return received;
  };
  // Surrounding blanks are dropped and the scheme lowercased before the URL reaches the browser.
  EXPECT_EQ(received_for("  HTTPS://example.org/a?b=c  "), "https://example.org/a?b=c");
  // A link typed with blanks and quotes reaches the browser encoded, as one argument.
  EXPECT_EQ(received_for("https://example.org/Mes documents/\"a\" <b>.pdf?q=un deux#p `3`"),
            "https://example.org/Mes%20documents/%22a%22%20%3Cb%3E.pdf?q=un%20deux#p%20%603%60");
  // Removes the fake browser and configuration; the environment variables set above stay as they
  // are.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace telvanor
