// The clipboard and the browser opener of this desktop, for real: the X11
// clipboard on the test display and xdg-open with a recording browser.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "clipboard_owner.hpp"
#include "framework/gtk_desktop/own_clipboard.hpp"
#include "main/shell_services/shell_commands.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/url_opener.hpp"

namespace telvanor {
namespace {

using clipboard_test::ClipboardOwner;
using clipboard_test::Offer;

// Clipboard owners of the test's own, on the test display; the reader under
// test is the one the program uses.
class DesktopClipboard : public ::testing::Test {
 protected:
  std::expected<std::string, std::string> read(
      std::chrono::milliseconds timeout = platform::kClipboardTimeout) {
    return read_clipboard_text(*platform::make_x11_clipboard_reader({}, timeout));
  }
};

// Texts of many lines and scripts, as a user copies them.
std::string sample_text(std::size_t size) {
  const std::string line = "Ligne de discussion « été » — ça marche 👋 ок 你好\n";
  std::string text;
  while (text.size() < size) text += std::to_string(text.size()) + " " + line;
  text.resize(size);
  while (!base::is_valid_utf8(text)) text.pop_back();  // do not end inside a character
  return text;
}

TEST_F(DesktopClipboard, TextComesBackUnchanged) {
  ClipboardOwner owner(Offer::kUtf8Text, "Salut « tout le monde » 👋\n");
  ASSERT_TRUE(owner.owns());
  EXPECT_EQ(read().value(), "Salut « tout le monde » 👋\n");
}

// Sizes that fit one property, that need several reads of it, and that come
// incrementally in pieces.
TEST_F(DesktopClipboard, LargeTextsArriveWhole) {
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t incremental_above;
  };
  const Case cases[] = {
      {"200 KiB in one property", 200 * 1024, SIZE_MAX},
      {"6 MiB in one property, read in parts", 6 * 1024 * 1024, SIZE_MAX},
      {"1 MiB incrementally", 1024 * 1024, 256 * 1024},
  };
  for (const auto& c : cases) {
    const std::string text = sample_text(c.size);
    ClipboardOwner owner(Offer::kUtf8Text, text, c.incremental_above);
    ASSERT_TRUE(owner.owns()) << c.what;
    auto read_back = read();
    ASSERT_TRUE(read_back) << c.what << ": " << read_back.error();
    EXPECT_EQ(read_back->size(), text.size()) << c.what;
    EXPECT_TRUE(*read_back == text) << c.what;
  }
}

TEST_F(DesktopClipboard, TextOfferedOnlyAsLatin1IsDecoded) {
  ClipboardOwner owner(Offer::kLatin1Only, "Caf\xE9 cr\xE8me \xAB ok \xBB");
  ASSERT_TRUE(owner.owns());
  EXPECT_EQ(read().value(), "Café crème « ok »");
}

TEST_F(DesktopClipboard, InvalidUtf8FromTheOwnerBecomesReplacementCharacters) {
  ClipboardOwner owner(Offer::kUtf8Text, "avant \xFF\xC3 apr\xC3\xA8s");
  ASSERT_TRUE(owner.owns());
  EXPECT_EQ(read().value(), "avant \xEF\xBF\xBD\xEF\xBF\xBD après");
}

TEST_F(DesktopClipboard, AnImageAloneIsNoText) {
  ClipboardOwner owner(Offer::kImageOnly, std::string("\x89PNG\r\n\x1A\n", 8));
  ASSERT_TRUE(owner.owns());
  auto text = read();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Impossible de lire le presse-papiers : aucun texte dans le presse-papiers");
  EXPECT_EQ(owner.requests(), 2);  // UTF8_STRING, then STRING
}

TEST_F(DesktopClipboard, AClipboardWithoutOwnerIsNoText) {
  { ClipboardOwner owner(Offer::kUtf8Text, "avant"); }
  clipboard_test::clear_clipboard_owner();
  auto text = read();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Impossible de lire le presse-papiers : aucun texte dans le presse-papiers");
}

// The owner takes the request and never answers: the read gives up in a
// bounded time instead of waiting for ever.
TEST_F(DesktopClipboard, AnOwnerThatNeverAnswersTimesOut) {
  ClipboardOwner owner(Offer::kSilent, "jamais");
  ASSERT_TRUE(owner.owns());
  const auto started = std::chrono::steady_clock::now();
  auto text = read(std::chrono::milliseconds(300));
  ASSERT_FALSE(text);
  EXPECT_EQ(
      text.error(),
      "Impossible de lire le presse-papiers : le programme qui détient le presse-papiers ne répond pas");
  EXPECT_EQ(owner.requests(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // no hang
}

TEST_F(DesktopClipboard, WithoutADisplayTheCauseIsSaid) {
  const std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", ":4242", 1);
  auto text = read();
  ::setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Impossible de lire le presse-papiers : affichage X11 :4242"))
      << text.error();
}

// What the user copied in one of our own windows: GTK in this very process
// holds the clipboard, and its main thread is the one waiting in the read.
class OwnClipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(OwnClipboard, TextCopiedInThisProcessIsReadWithoutRunningTheToolkitLoop) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "copié ici 👋", -1);
  // Another call waiting in the loop must not be served in the middle of the read.
  bool other_call_ran = false;
  guint idle = g_idle_add(
      [](gpointer ran) {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &other_call_ran);
  auto reader = platform::make_x11_clipboard_reader(fw::gtk_desktop::own_clipboard_text);
  EXPECT_EQ(read_clipboard_text(*reader).value(), "copié ici 👋");
  EXPECT_FALSE(other_call_ran);
  g_source_remove(idle);

  // Through the display alone this process could not answer itself.
  auto alone = read_clipboard_text(*platform::make_x11_clipboard_reader({}, std::chrono::milliseconds(300)));
  ASSERT_FALSE(alone);
  EXPECT_TRUE(alone.error().ends_with("ne répond pas")) << alone.error();
  EXPECT_FALSE(other_call_ran);
}

TEST_F(OwnClipboard, AnotherProgramsTextIsNotTakenForOurs) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "ancien texte à nous", -1);
  ClipboardOwner owner(Offer::kUtf8Text, "texte d’un autre programme");
  ASSERT_TRUE(owner.owns());
  auto reader = platform::make_x11_clipboard_reader(fw::gtk_desktop::own_clipboard_text);
  EXPECT_EQ(read_clipboard_text(*reader).value(), "texte d’un autre programme");
}

// xdg-open hands web addresses to the user's default handler: here a
// recording "browser" made the default in a private configuration.
TEST(DesktopOpener, TheBrowserReceivesTheSerialisedUrl) {
  namespace fs = std::filesystem;
  fs::path folder = fs::temp_directory_path() / ("telvanor-opener-" + std::to_string(::getpid()));
  fs::create_directories(folder / "data" / "applications");
  fs::path seen = folder / "seen.txt";
  fs::path browser = folder / "browser";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(folder / "data" / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  ::setenv("HOME", folder.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("DESKTOP_SESSION");
  ASSERT_EQ(std::system("xdg-mime default recorder.desktop x-scheme-handler/https"), 0);

  auto opener = platform::make_xdg_url_opener();
  auto received_for = [&](const std::string& url) {
    fs::remove(seen);
    EXPECT_TRUE(open_external_url(*opener, url));
    std::string received;
    for (int i = 0; i < 600 && received.empty(); ++i) {  // xdg-open is slow on a busy machine
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(seen);
      std::stringstream text;
      text << in.rdbuf();
      received = text.str();
    }
    return received;
  };
  EXPECT_EQ(received_for("  HTTPS://example.org/a?b=c  "), "https://example.org/a?b=c");
  // A link typed with blanks and quotes reaches the browser encoded, as one argument.
  EXPECT_EQ(received_for("https://example.org/Mes documents/\"a\" <b>.pdf?q=un deux#p `3`"),
            "https://example.org/Mes%20documents/%22a%22%20%3Cb%3E.pdf?q=un%20deux#p%20%603%60");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace telvanor
