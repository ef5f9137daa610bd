/*
 * Checks how a capture source id such as "monitor:1" becomes a monitor or window handle, and which
 * French sentence each malformed or missing id produces. Each test scripts a FakeScreenCapture,
 * whose handles are vector positions plus a fixed base, so an expected handle is that base plus a
 * position. resolve_capture_source does the lookup. capture_share_source_frame reports the same
 * faults, two of them reworded, before taking any screenshot, and list_share_sources gives the ids
 * offered for sharing. Window positions count only shareable windows, while monitor positions
 * follow the library's full list.
 */
#include <gtest/gtest.h>

#include "fake_screen_capture.hpp"
#include "native_capture/share_sources.hpp"

namespace {

using capture_test::FakeScreenCapture;
using native_capture::CaptureTarget;

struct LookupCase {
  const char* id;
  // Handle value of the expected target, or the expected sentence.
  std::optional<std::uint64_t> target;
  // Read only when target is empty; the cases that expect a monitor pass nullptr here.
  const char* error;
};

class SourceIdLookup : public testing::TestWithParam<LookupCase> {};

// Two monitors with default readings, so monitor:0 and monitor:1 exist. The two windows, one
// blank-titled and one titled "Telvanor", are both expected to be unshareable, so "window:0" finds
// nothing.
FakeScreenCapture two_monitors_without_shareable_windows() {
  FakeScreenCapture library;
  library.monitors.resize(2);
  library.windows.resize(2);
  library.windows[0].title = std::string("   ");
  library.windows[1].title = std::string("Telvanor");
  return library;
}

// When target is set, the id must resolve to a monitor with exactly that handle; otherwise the
// lookup must fail with exactly the listed sentence.
TEST_P(SourceIdLookup, ResolvesOrNamesTheFault) {
  FakeScreenCapture library = two_monitors_without_shareable_windows();
  auto result = native_capture::resolve_capture_source(library, GetParam().id);
  if (GetParam().target) {
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->is_monitor());
    EXPECT_EQ(std::get<platform::MonitorHandle>(result->item).value, *GetParam().target);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().error);
  }
}

// Base 100 plus position 1, the handle that monitor:1 resolves to.
constexpr std::uint64_t kSecond = FakeScreenCapture::kMonitorBase + 1;

// The text between the first colon and any second colon is the index. It must be digits with at
// most a leading plus and no spaces, and it must fit in 64 bits: 2^64 is invalid, while 2^64-1
// parses but names no monitor. The type word is case-sensitive and is checked only after the
// index, so "Monitor:x" reports the index and "Monitor:1" reports the type.
INSTANTIATE_TEST_SUITE_P(
    Grammar, SourceIdLookup,
    testing::Values(LookupCase{"monitor", {}, "Source de capture invalide."},
                    LookupCase{"", {}, "Source de capture invalide."},
                    LookupCase{"monitor:", {}, "Index de capture invalide."},
                    LookupCase{"monitor:-1", {}, "Index de capture invalide."},
                    LookupCase{"monitor: 1", {}, "Index de capture invalide."},
                    LookupCase{"monitor:1 ", {}, "Index de capture invalide."},
                    LookupCase{"monitor:+", {}, "Index de capture invalide."},
                    LookupCase{"monitor:1x", {}, "Index de capture invalide."},
                    LookupCase{"monitor:18446744073709551616", {}, "Index de capture invalide."},
                    LookupCase{"monitor:18446744073709551615", {}, "Écran introuvable."},
                    LookupCase{"monitor:2", {}, "Écran introuvable."},
                    LookupCase{"monitor:+1", kSecond, nullptr}, LookupCase{"monitor:01", kSecond, nullptr},
                    LookupCase{"monitor:1:x", kSecond, nullptr}, LookupCase{"monitor:1:", kSecond, nullptr},
                    LookupCase{"Monitor:1", {}, "Type de source non pris en charge."},
                    LookupCase{"Monitor:x", {}, "Index de capture invalide."},
                    LookupCase{"screen:0", {}, "Type de source non pris en charge."},
                    LookupCase{" window:0", {}, "Type de source non pris en charge."},
                    LookupCase{"window:0", {}, "Fenêtre introuvable."}));

// Only the source and index faults switch to the partage wording. The zero screenshot count shows
// that every fault is caught before any capture.
TEST(SourceIdLookup, PreviewUsesTheShareWordingForTheFirstTwoFaults) {
  FakeScreenCapture library = two_monitors_without_shareable_windows();
  EXPECT_EQ(native_capture::capture_share_source_frame(library, "monitor", 320).error(),
            "Source de partage invalide.");
  EXPECT_EQ(native_capture::capture_share_source_frame(library, "monitor:-1", 320).error(),
            "Index de partage invalide.");
  EXPECT_EQ(native_capture::capture_share_source_frame(library, "Monitor:1", 320).error(),
            "Type de source non pris en charge.");
  EXPECT_EQ(native_capture::capture_share_source_frame(library, "window:0", 320).error(),
            "Fenêtre introuvable.");
  EXPECT_EQ(library.monitor_screenshots + library.window_screenshots, 0);
}

// Listing failures keep the library's text after a prefix naming what was listed; this holds on
// the preview path too, even with an empty width argument.
TEST(SourceIdLookup, ListingFailuresCarryTheLibraryText) {
  FakeScreenCapture library;
  library.monitor_listing_error = "pas de RandR";
  library.window_listing_error = "pas d’arbre";
  EXPECT_EQ(native_capture::resolve_capture_source(library, "monitor:0").error(),
            "Impossible de lister les écrans : pas de RandR");
  EXPECT_EQ(native_capture::resolve_capture_source(library, "window:0").error(),
            "Impossible de lister les fenêtres : pas d’arbre");
  EXPECT_EQ(native_capture::capture_share_source_frame(library, "window:0", {}).error(),
            "Impossible de lister les fenêtres : pas d’arbre");
}

// Even i gets "program MANAGER" and odd i an empty title, and all ten are skipped. So Un, Deux and
// Trois, at vector positions 10 to 12, are shareable windows 0 to 2: window:2 gives base plus 12,
// position 1 gives base plus 11, and position 3 finds nothing.
TEST(SourceIdLookup, WindowPositionsCountShareableWindowsOnly) {
  FakeScreenCapture library;
  for (int i = 0; i < 10; ++i)
    library.windows.push_back({.title = std::string(i % 2 ? "" : "program MANAGER")});
  for (const char* title : {"Un", "Deux", "Trois"}) library.windows.push_back({.title = std::string(title)});
  auto third = native_capture::resolve_capture_source(library, "window:2");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(std::get<platform::WindowHandle>(third->item).value, FakeScreenCapture::kWindowBase + 12);
  auto found = native_capture::find_shareable_window(library, 1);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->value, FakeScreenCapture::kWindowBase + 11);
  EXPECT_FALSE(native_capture::find_shareable_window(library, 3).has_value());
  EXPECT_EQ(native_capture::resolve_capture_source(library, "window:3").error(), "Fenêtre introuvable.");
}

// Monitor 0's failing width drops it from the offered sources, yet "monitor:0" still resolves to
// handle 100 and captures its screenshot.
TEST(SourceIdLookup, UnlistedMonitorIsStillFoundAndCaptured) {
  FakeScreenCapture library;
  library.monitors.resize(2);
  library.monitors[0].width = capture_test::fails();
  library.monitors[0].screenshot = capture_test::solid_image(64, 32, 10, 200, 30);
  auto sources = native_capture::list_share_sources(library);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, "monitor:1");
  auto target = native_capture::resolve_capture_source(library, "monitor:0");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(std::get<platform::MonitorHandle>(target->item).value, FakeScreenCapture::kMonitorBase);
  EXPECT_TRUE(native_capture::capture_share_source_frame(library, "monitor:0", 320).has_value());
}

// The screenshot's own failure text follows a prefix that says whether a screen or a window
// failed.
TEST(SourceIdLookup, ScreenshotFailuresNameTheKind) {
  FakeScreenCapture library;
  library.monitors.resize(1);
  library.windows.resize(1);
  library.monitors[0].screenshot = capture_test::fails("SHM refusée");
  library.windows[0].screenshot = capture_test::fails("fenêtre fermée");
  EXPECT_EQ(native_capture::capture_share_source_frame(library, "monitor:0", 320).error(),
            "Impossible de capturer cet écran : SHM refusée");
  EXPECT_EQ(native_capture::capture_share_source_frame(library, "window:0", 320).error(),
            "Impossible de capturer cette fenêtre : fenêtre fermée");
}

}  // namespace
