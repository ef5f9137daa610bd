// The X11 window services against real windows of the test display.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "native_capture/capture_window_lookup.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/window_services/x11_window_services.hpp"
#include "test_window.hpp"

namespace {

using capture_test::TestWindow;
using capture_test::WindowOptions;
using platform::WindowHandle;

// Builds options for a small window at 10,10 of 120x80 with the given title; callers then change
// single fields before creating the window.
WindowOptions titled(const std::string& title) {
  WindowOptions options;
  options.x = 10;
  options.y = 10;
  options.width = 120;
  options.height = 80;
  options.title = title;
  return options;
}

// Compares by WindowHandle, so the raw xcb id is wrapped before searching.
bool contains(const std::vector<WindowHandle>& windows, xcb_window_t id) {
  return std::find(windows.begin(), windows.end(), WindowHandle{id}) != windows.end();
}

// Gives the list's size when the id is absent, so a missing window ranks below every listed one.
std::ptrdiff_t position(const std::vector<WindowHandle>& windows, xcb_window_t id) {
  return std::find(windows.begin(), windows.end(), WindowHandle{id}) - windows.begin();
}

// Each test makes its own TestWindow objects against one display connection and queries them
// through the X11 window services.
class X11WindowServicesTest : public ::testing::Test {
 protected:
  // ASSERT inside SetUp stops the test body from running when no display could be opened.
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "needs an X display in $DISPLAY"; }
  // Appends the process id so that test processes sharing one display never match each other's
  // windows by title.
  std::string name(const std::string& what) { return what + " " + std::to_string(::getpid()); }

  capture_test::TestDisplay display_;
  std::unique_ptr<platform::WindowServices> services_ = platform::make_x11_window_services();
};

TEST_F(X11WindowServicesTest, FactsFollowTheWindowsProperties) {
  TestWindow plain(display_, titled(name("Ordinaire")));
  auto own = titled(name("À nous"));
  own.pid = static_cast<std::uint32_t>(::getpid());
  TestWindow ours(display_, own);
  auto utility = titled(name("Palette"));
  utility.window_type = "_NET_WM_WINDOW_TYPE_UTILITY";
  TestWindow palette(display_, utility);
  auto normal_type = titled(name("Normale"));
  normal_type.window_type = "_NET_WM_WINDOW_TYPE_NORMAL";
  TestWindow normal(display_, normal_type);
  auto popup = titled(name("Menu"));
  popup.override_redirect = true;
  TestWindow menu(display_, popup);
  auto unmapped = titled(name("Cachée"));
  unmapped.map = false;
  TestWindow hidden(display_, unmapped);
  // The unmapped window is left out because it never becomes viewable; waiting for the others lets
  // the listing and the facts see them mapped.
  for (TestWindow* window : {&plain, &ours, &palette, &normal, &menu}) ASSERT_TRUE(window->wait_viewable());

  auto listed = services_->list_windows();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Unmapped top-level windows are listed too, as the hidden one shows.
  for (TestWindow* window : {&plain, &ours, &palette, &normal, &menu, &hidden}) {
    EXPECT_TRUE(contains(*listed, window->id()));
  }
  // Topmost first: the last mapped stands above the first.
  EXPECT_LT(position(*listed, menu.id()), position(*listed, plain.id()));

  // The plain window sets no pid, so process_id stays empty, and it is mapped and top-level.
  auto facts = services_->window_facts(WindowHandle{plain.id()});
  EXPECT_TRUE(facts.visible);
  EXPECT_TRUE(facts.geometry_readable);
  EXPECT_FALSE(facts.child);
  EXPECT_FALSE(facts.tool_window);
  EXPECT_FALSE(facts.process_id.has_value());
  EXPECT_EQ(services_->window_facts(WindowHandle{ours.id()}).process_id,
            static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(services_->window_facts(WindowHandle{palette.id()}).tool_window);
  EXPECT_FALSE(services_->window_facts(WindowHandle{normal.id()}).tool_window);
  // An override-redirect window counts as a tool window, just like one typed as a utility window.
  EXPECT_TRUE(services_->window_facts(WindowHandle{menu.id()}).tool_window);
  EXPECT_FALSE(services_->window_facts(WindowHandle{hidden.id()}).visible);

  // The capturable list drops this process's own window, tool windows and unmapped ones, while
  // plain windows and windows typed as normal remain.
  auto capturable = native_capture::list_graphics_capture_windows(*services_);
  ASSERT_TRUE(capturable.has_value());
  EXPECT_TRUE(contains(*capturable, plain.id()));
  EXPECT_TRUE(contains(*capturable, normal.id()));
  for (TestWindow* window : {&ours, &palette, &menu, &hidden})
    EXPECT_FALSE(contains(*capturable, window->id()));
}

TEST_F(X11WindowServicesTest, ChildWindowsAreNotTopLevel) {
  TestWindow parent(display_, titled(name("Parent")));
  ASSERT_TRUE(parent.wait_viewable());
  // The child is made with raw xcb inside the test window, and flushed so the server has it before
  // the services query.
  xcb_window_t child = xcb_generate_id(display_.get());
  xcb_create_window(display_.get(), XCB_COPY_FROM_PARENT, child, parent.id(), 5, 5, 20, 20, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(display_.get(), child);
  xcb_flush(display_.get());
  auto listed = services_->list_windows();
  ASSERT_TRUE(listed.has_value());
  // Only direct top-level windows are listed, yet the facts still mark the child as one.
  EXPECT_FALSE(contains(*listed, child));
  EXPECT_TRUE(services_->window_facts(WindowHandle{child}).child);
  // Destroyed before the parent TestWindow goes out of scope and takes its own window down.
  xcb_destroy_window(display_.get(), child);
  xcb_flush(display_.get());
}

TEST_F(X11WindowServicesTest, TitlesAndTheExactTitleLookup) {
  const std::string title = name("Notes — brouillon");
  TestWindow notes(display_, titled(title));
  auto unmapped = titled(name("Invisible"));
  unmapped.map = false;
  TestWindow hidden(display_, unmapped);
  WindowOptions broken = titled(name("ignoré"));
  // raw_net_wm_name stores these bytes as they are, and they are not valid UTF-8.
  broken.raw_net_wm_name = std::string("Titre \xC3\x28 cassé");
  TestWindow bad(display_, broken);
  ASSERT_TRUE(notes.wait_viewable());

  EXPECT_EQ(services_->window_title(WindowHandle{notes.id()}), title);
  // Decoded as the screen-capture library decodes it, so one window has one title.
  EXPECT_EQ(services_->window_title(WindowHandle{bad.id()}), "Titre \uFFFD( cassé");
  EXPECT_EQ(services_->window_title(WindowHandle{bad.id()}),
            platform::make_x11_screen_capture()->window_title(WindowHandle{bad.id()}));
  // The lookup compares against the decoded title, replacement character included.
  EXPECT_EQ(services_->find_window_by_title("Titre \uFFFD( cassé"), WindowHandle{bad.id()});
  EXPECT_EQ(services_->find_window_by_title(title), WindowHandle{notes.id()});
  // The exact-title lookup also finds windows that are not mapped.
  EXPECT_EQ(services_->find_window_by_title(name("Invisible")), WindowHandle{hidden.id()});
  // Only an exact match counts: a title that shares the first word and the suffix but not the rest
  // finds nothing.
  EXPECT_FALSE(services_->find_window_by_title(name("Notes")).has_value());
  EXPECT_FALSE(services_->find_window_by_title(name("Aucune fenêtre de ce nom")).has_value());
}

TEST_F(X11WindowServicesTest, MonitorsMatchTheScreenCaptureLibrary) {
  auto screen = platform::make_x11_screen_capture();
  auto ours = services_->list_monitors();
  auto theirs = screen->list_monitors();
  ASSERT_TRUE(ours.has_value());
  ASSERT_TRUE(theirs.has_value());
  EXPECT_FALSE(ours->empty());
  // Comparing whole vectors also requires both sides to list the monitors in the same order.
  EXPECT_EQ(*ours, *theirs);
}

}  // namespace
