/*
 * Checks list_share_sources against a FakeScreenCapture: monitors come first, then windows, each
 * turned into an id, kind, name, subtitle, size and primary flag, and to_json writes those keys in
 * a fixed order. The tests pin down how fields that fail to read are treated, which windows are
 * dropped by their title, how a window name joins the trimmed title with a debug-quoted
 * application name, and that a failed listing yields no entries rather than an error.
 */
#include <gtest/gtest.h>

#include "fake_screen_capture.hpp"
#include "native_capture/share_sources.hpp"

namespace {

using capture_test::fails;
using capture_test::FakeMonitor;
using capture_test::FakeScreenCapture;
using capture_test::FakeWindow;
using native_capture::list_share_sources;

TEST(ShareSources, MonitorsThenWindowsWithTheirJsonKeysInOrder) {
  FakeScreenCapture library;
  library.monitors.push_back(
      {.width = 2560u, .height = 1440u, .name = std::optional<std::string>("HDMI-1"), .primary = true});
  // The surrounding spaces of the title are trimmed in the listed name, and the application is
  // appended in its quoted form.
  library.windows.push_back({.title = std::string("  Notes - Éditeur  "),
                             .app = std::string("Éditeur"),
                             .width = 1280u,
                             .height = 720u});
  auto sources = list_share_sources(library);
  ASSERT_EQ(sources.size(), 2u);
  // The subtitle joins width and height with a multiplication sign, and ids count from 0 per kind.
  EXPECT_EQ(native_capture::to_json(sources[0]).dump(),
            R"({"id":"monitor:0","kind":"monitor","name":"HDMI-1","subtitle":"2560 × 1440","width":2560,)"
            R"("height":1440,"isPrimary":true})");
  EXPECT_EQ(native_capture::to_json(sources[1]).dump(),
            R"j({"id":"window:0","kind":"window","name":"Notes - Éditeur::Some(\"Éditeur\")",)j"
            R"j("subtitle":"1280 × 720","width":1280,"height":720,"isPrimary":false})j");
}

TEST(ShareSources, MonitorGapsUnnamedMonitorsAndUnreadableFlags) {
  FakeScreenCapture library;
  library.monitors.resize(4);
  // A monitor whose height cannot be read is left out, but the others keep their own positions, so
  // the list starts at monitor:1.
  library.monitors[0].height = fails();  // left out, keeps position 0
  library.monitors[1].name = std::optional<std::string>(" \t ");
  library.monitors[2].name = std::optional<std::string>();
  library.monitors[2].primary = fails();
  library.monitors[3].name = fails();
  library.monitors[3].primary = true;
  auto sources = list_share_sources(library);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].id, "monitor:1");
  // A blank or missing name falls back to a numbered label counted from 1, so position 1 becomes
  // "Écran 2".
  EXPECT_EQ(sources[0].name, "Écran 2");
  EXPECT_EQ(sources[1].id, "monitor:2");
  EXPECT_EQ(sources[1].name, "Écran 3");
  // An unreadable primary flag counts as not primary.
  EXPECT_FALSE(sources[1].is_primary);
  EXPECT_EQ(sources[2].id, "monitor:3");
  EXPECT_EQ(sources[2].name, "Écran 4");
  // A failed name still gets the fallback label while a readable primary flag is kept.
  EXPECT_TRUE(sources[2].is_primary);
}

TEST(ShareSources, MonitorNameIsKeptUnchanged) {
  FakeScreenCapture library;
  library.monitors.push_back({.name = std::optional<std::string>(" Écran du salon ")});
  // Unlike window titles, monitor names are not trimmed.
  EXPECT_EQ(list_share_sources(library).at(0).name, " Écran du salon ");
}

TEST(ShareSources, WindowFilter) {
  struct Case {
    const char* title;
    bool shareable;
  };
  // Titles that are empty or only whitespace (including U+00A0 and U+3000), equal to "Program
  // Manager" in any ASCII case after trimming, or containing "telvanor" in any case, are not
  // shareable; near misses are.
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"\u00a0\u3000", false},
      {"Program Manager", false},
      {"PROGRAM manager", false},
      {"  program Manager  ", false},
      {"Program Manager 2", true},
      {"Programme Manager", true},
      {"Telvanor", false},
      {"  TELVANOR  ", false},
      {"Appel - telVanor Desktop", false},
      {"supertelvanorx", false},
      {"Telvano r", true},
      {"Éditeur", true},
  };
  for (const Case& c : cases) {
    FakeScreenCapture library;
    library.windows.push_back({.title = std::string(c.title)});
    EXPECT_EQ(native_capture::is_shareable_window(library, {FakeScreenCapture::kWindowBase}), c.shareable)
        << c.title;
    // The listing must apply the same filter as is_shareable_window.
    EXPECT_EQ(list_share_sources(library).size(), c.shareable ? 1u : 0u) << c.title;
  }
  FakeScreenCapture unreadable;
  unreadable.windows.push_back({.title = fails()});
  // A window whose title cannot be read is not shareable.
  EXPECT_FALSE(native_capture::is_shareable_window(unreadable, {FakeScreenCapture::kWindowBase}));
}

TEST(ShareSources, ProgramManagerIsAnExactAsciiFoldedMatch) {
  EXPECT_TRUE(native_capture::is_program_manager("Program Manager"));
  EXPECT_TRUE(native_capture::is_program_manager("pROGRAM mANAGER"));
  // is_program_manager compares without trimming, so the trimming seen in the filter test happens
  // before it is called.
  EXPECT_FALSE(native_capture::is_program_manager(" Program Manager"));
  EXPECT_FALSE(native_capture::is_program_manager("Program Manager 2"));
  // Only ASCII letters are folded and only the plain space matches, so a no-break space fails.
  EXPECT_FALSE(native_capture::is_program_manager("Program\u00a0Manager"));
}

TEST(ShareSources, WindowIdsHaveNoGaps) {
  FakeScreenCapture library;
  for (const char* title : {"A", "", "Telvanor", "B", "Program Manager", "C"}) {
    library.windows.push_back({.title = std::string(title)});
  }
  // Of six windows three are filtered out; window ids count only the listed ones, unlike monitor
  // ids, which keep their positions.
  auto sources = list_share_sources(library);
  ASSERT_EQ(sources.size(), 3u);
  for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(sources[i].id, "window:" + std::to_string(i));
  // The fake's default application text appears as "app".
  EXPECT_EQ(sources[2].name, "C::Some(\"app\")");
}

TEST(ShareSources, ApplicationPartIsTheQuotedDebugForm) {
  struct Case {
    platform::CaptureResult<std::string> app;
    const char* name;
  };
  const Case cases[] = {
      {fails(), "T::None"},
      {std::string(""), "T::Some(\"\")"},
      {std::string("say \"hi\""), "T::Some(\"say \\\"hi\\\"\")"},
      {std::string("C:\\bin"), "T::Some(\"C:\\\\bin\")"},
      {std::string("a\tb\rc\nd"), "T::Some(\"a\\tb\\rc\\nd\")"},
      {std::string("nul\0x", 5), "T::Some(\"nul\\0x\")"},
      {std::string("bell\x07"), "T::Some(\"bell\\u{7}\")"},
      {std::string("del\x7f"), "T::Some(\"del\\u{7f}\")"},
      {std::string("zero\u200bwidth"), "T::Some(\"zero\\u{200b}width\")"},
      {std::string("it's Éditeur 日本"), "T::Some(\"it's Éditeur 日本\")"},
  };
  for (const Case& c : cases) {
    FakeScreenCapture library;
    library.windows.push_back({.title = std::string(" T "), .app = c.app});
    EXPECT_EQ(list_share_sources(library).at(0).name, c.name);
  }
}

TEST(ShareSources, WindowWithoutSizeIsListedWithTheReducedSubtitle) {
  FakeScreenCapture library;
  // A zero width or an unreadable height still lists the window, with the reduced subtitle instead
  // of a size.
  library.windows.push_back({.title = std::string("A"), .width = 0u, .height = 600u});
  library.windows.push_back({.title = std::string("B"), .width = 800u, .height = fails()});
  library.windows.push_back({.title = std::string("C"), .width = 800u, .height = 600u});
  auto sources = list_share_sources(library);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].subtitle, "Fenêtre réduite ou dimensions indisponibles");
  EXPECT_EQ(sources[0].width, 0u);
  EXPECT_EQ(sources[0].height, 600u);
  EXPECT_EQ(sources[1].subtitle, "Fenêtre réduite ou dimensions indisponibles");
  // The dimension that failed to read is reported as 0, while a readable one keeps its value.
  EXPECT_EQ(sources[1].height, 0u);
  EXPECT_EQ(sources[2].subtitle, "800 × 600");
}

TEST(ShareSources, FailedEnumerationsGiveNoEntriesNotAnError) {
  FakeScreenCapture library;
  library.monitors.resize(1);
  library.windows.resize(1);
  library.monitor_listing_error = "x";
  // With only the monitor listing failing, the window is still listed.
  EXPECT_EQ(list_share_sources(library).size(), 1u);
  library.window_listing_error = "y";
  EXPECT_TRUE(list_share_sources(library).empty());
}

}  // namespace
