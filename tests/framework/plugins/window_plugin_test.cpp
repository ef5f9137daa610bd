/*
 * Exercises the window plugin through PluginFixture. Each test sends a "plugin:window|…" command
 * with JSON arguments and checks either the answer from ok() or the text from refused(). It then
 * reads operations() to see the "label:operation" entries that the headless native windows
 * recorded. The fixture's application has a "main" and a "splashscreen" window. build() may be
 * called again to start from scratch, or given DesktopServices and a monitor list.
 * headless().log()->clear() is used wherever a check must see only the operations of the calls
 * that follow.
 */
#include <gtest/gtest.h>

#include "framework/plugins/window_plugin.hpp"
#include "plugin_fixture.hpp"

namespace plugins_test {
namespace {

using fw::Json;

class WindowPlugin : public PluginFixture {
 protected:
  // Builds the default application before every test, so each test starts with both windows and
  // with no operations recorded.
  void SetUp() override { build(); }
};

// Each command leads to exactly one native operation of the same name on the window the label
// names. Looping over both labels shows that the label alone picks the window: for example,
// set_focus with "splashscreen" records only "splashscreen:set_focus".
TEST_F(WindowPlugin, OperationsReachTheWindowNamedByLabel) {
  // command, the operation the native window records
  const std::pair<const char*, const char*> cases[] = {
      {"start_dragging", "start_dragging"},
      {"toggle_maximize", "toggle_maximize"},
      {"minimize", "minimize"},
      {"unminimize", "unminimize"},
      {"show", "show"},
      {"hide", "hide"},
      {"set_focus", "set_focus"},
  };
  for (const char* label : {"main", "splashscreen"}) {
    for (const auto& [command, operation] : cases) {
      // Without this clear, operations() would still hold the entries of the earlier cases, and
      // the single-entry comparison below would fail from the second case on.
      headless().log()->clear();
      EXPECT_EQ(ok(std::string("plugin:window|") + command, {{"label", label}}), Json(nullptr)) << command;
      EXPECT_EQ(operations(), std::vector<std::string>{std::string(label) + ":" + operation}) << command;
    }
  }
}

TEST_F(WindowPlugin, CloseAndDestroyEndTheWindow) {
  // Without a page listening for its close request, a close destroys at once.
  for (const char* command : {"close", "destroy"}) {
    // Rebuilds inside the loop because the first command removes "splashscreen", and the second
    // command needs it to exist again.
    build();
    EXPECT_EQ(ok(std::string("plugin:window|") + command, {{"label", "splashscreen"}}), Json(nullptr));
    EXPECT_EQ(operations(), std::vector<std::string>{"splashscreen:destroy"});
    EXPECT_EQ(ok("plugin:window|get_all_windows"), Json::array({"main"}));
  }
}

TEST_F(WindowPlugin, ReportsTheWindowsFailureText) {
  // From here on, every native operation fails with this text. The plugin passes the text back
  // unchanged for commands of each kind, close included.
  headless().fail_operations("la fenêtre refuse");
  for (const char* command : {"minimize", "start_dragging", "close", "show"}) {
    EXPECT_EQ(refused(std::string("plugin:window|") + command, {{"label", "main"}}), "la fenêtre refuse");
  }
}

TEST_F(WindowPlugin, RefusesAMissingOrUnknownLabel) {
  // Argument errors name both the key and the command. A missing key and a wrong type are refused
  // before any window is looked up.
  EXPECT_EQ(refused("plugin:window|hide", Json::object()),
            "invalid args `label` for command `hide`: command hide missing required key label");
  EXPECT_EQ(refused("plugin:window|hide", {{"label", 7}}),
            "invalid args `label` for command `hide`: invalid type: integer `7`, expected a string");
  // A well-formed label that names no window is refused with the quoted label. The empty
  // operations() check shows that none of the three refusals reached a window.
  EXPECT_EQ(refused("plugin:window|is_visible", {{"label", "settings"}}), "window \"settings\" not found");
  EXPECT_TRUE(operations().empty());
}

// Queries only read state. Main starts hidden and the splash shown; show and minimize then change
// what is_visible and is_minimized report. The remaining values are the ones the fixture's windows
// are built with.
TEST_F(WindowPlugin, QueriesAnswerTheWindowsState) {
  const Json main = {{"label", "main"}};
  const Json splash = {{"label", "splashscreen"}};
  EXPECT_EQ(ok("plugin:window|is_visible", main), false);  // created hidden
  EXPECT_EQ(ok("plugin:window|is_visible", splash), true);
  ok("plugin:window|show", main);
  EXPECT_EQ(ok("plugin:window|is_visible", main), true);
  ok("plugin:window|minimize", main);
  EXPECT_EQ(ok("plugin:window|is_minimized", main), true);
  EXPECT_EQ(ok("plugin:window|is_resizable", main), true);
  EXPECT_EQ(ok("plugin:window|is_resizable", splash), false);
  EXPECT_EQ(ok("plugin:window|is_decorated", main), false);
  EXPECT_EQ(ok("plugin:window|title", main), "Telvanor Desktop");
  EXPECT_EQ(ok("plugin:window|inner_size", main), Json({{"width", 1600}, {"height", 950}}));
  EXPECT_EQ(ok("plugin:window|outer_position", main), Json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(ok("plugin:window|scale_factor", main), 1.0);
  EXPECT_EQ(ok("plugin:window|theme", main), "light");
  for (const char* flag : {"is_closable", "is_maximizable", "is_minimizable"}) {
    EXPECT_EQ(ok(std::string("plugin:window|") + flag, main), true) << flag;
  }
  EXPECT_EQ(ok("plugin:window|get_all_windows"), Json::array({"main", "splashscreen"}));
}

// internal_toggle_maximize acts only on a resizable window. Main maximizes and is_maximized then
// reports true. The splash is not resizable (see is_resizable above), so its call records nothing.
TEST_F(WindowPlugin, TitleBarDoubleClickMaximisesOnlyAResizableWindow) {
  ok("plugin:window|internal_toggle_maximize", {{"label", "main"}});
  EXPECT_EQ(operations(), std::vector<std::string>{"main:toggle_maximize"});
  EXPECT_EQ(ok("plugin:window|is_maximized", {{"label", "main"}}), true);
  headless().log()->clear();
  ok("plugin:window|internal_toggle_maximize", {{"label", "splashscreen"}});
  EXPECT_TRUE(operations().empty());
}

TEST_F(WindowPlugin, SkipTaskbarTakesItsFlag) {
  EXPECT_EQ(ok("plugin:window|set_skip_taskbar", {{"label", "main"}, {"skip", true}}), Json(nullptr));
  EXPECT_EQ(operations(), std::vector<std::string>{"main:set_skip_taskbar"});
  // skip has no default: without it the command is refused, and the message names the missing key.
  EXPECT_NE(refused("plugin:window|set_skip_taskbar", {{"label", "main"}}).find("missing required key skip"),
            std::string::npos);
}

// Records what a dock would be told.
class RecordingBadges final : public fw::BadgeSender {
 public:
  // Each (app URI, count) pair that was sent, in call order.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> updates;
  // Always succeeds, so set_badge_count answers null as long as its arguments pass.
  fw::OpResult<> update(const std::string& app_uri, std::optional<std::int64_t> count) override {
    updates.emplace_back(app_uri, count);
    return {};
  }
};

TEST_F(WindowPlugin, BadgeCountsGoToTheLauncherOfTheApplicationsOwnEntry) {
  auto badges = std::make_shared<RecordingBadges>();
  fw::DesktopServices services{nullptr, fw::DirectoryEnvironment{}};
  // Only the badge sender is replaced; the services are otherwise built as shown.
  services.badges = badges;
  build(std::move(services));
  EXPECT_EQ(ok("plugin:window|set_badge_count", {{"label", "main"}, {"count", 3}}), Json(nullptr));
  EXPECT_EQ(ok("plugin:window|set_badge_count", {{"label", "main"}, {"count", nullptr}}), Json(nullptr));
  EXPECT_EQ(ok("plugin:window|set_badge_count", {{"label", "main"}}), Json(nullptr));
  const std::string uri = "application://" + config::app_config().identifier + ".desktop";
  using Update = std::pair<std::string, std::optional<std::int64_t>>;
  EXPECT_EQ(badges->updates, (std::vector<Update>{{uri, 3}, {uri, std::nullopt}, {uri, std::nullopt}}));
  // A count that is not an integer, or a window that does not exist, tells the dock nothing.
  EXPECT_NE(refused("plugin:window|set_badge_count", {{"label", "main"}, {"count", "3"}}).find("count"),
            std::string::npos);
  EXPECT_EQ(refused("plugin:window|set_badge_count", {{"label", "ailleurs"}, {"count", 1}}),
            "window \"ailleurs\" not found");
  EXPECT_EQ(badges->updates.size(), 3u);
  EXPECT_TRUE(operations().empty());
}

// In the default build there is no badge sender, so set_badge_count is refused with
// kNoTaskbarBadge. set_overlay_icon with a null icon is refused with kNoOverlayIcon. Neither
// command touches a window.
TEST_F(WindowPlugin, TaskbarBadgeAndOverlayIconSayTheDesktopHasNone) {
  EXPECT_EQ(refused("plugin:window|set_badge_count", {{"label", "main"}, {"count", 3}}), fw::kNoTaskbarBadge);
  EXPECT_EQ(refused("plugin:window|set_overlay_icon", {{"label", "main"}, {"icon", nullptr}}),
            fw::kNoOverlayIcon);
  EXPECT_TRUE(operations().empty());
}

TEST_F(WindowPlugin, RefusedCommandsNeverReachTheWindow) {
  // Permission checks run before the plugin does: set_size is not allowed in this application at
  // all.
  EXPECT_NE(refused("plugin:window|set_size", {{"label", "main"}, {"size", {{"width", 1}, {"height", 1}}}})
                .find("plugin:window|set_size not allowed"),
            std::string::npos);
  // The third argument is the calling window. Hiding "main" from a "splashscreen" page is refused,
  // and nothing is recorded.
  Answer from_splash = call("plugin:window|hide", {{"label", "main"}}, "splashscreen");
  EXPECT_FALSE(from_splash.ok);
  EXPECT_TRUE(operations().empty());
}

class WindowPluginMonitors : public PluginFixture {
 protected:
  void SetUp() override {
    // Two monitors side by side. DP-1 covers x 0–2559 and y 0–1439 at scale 1. HDMI-1 starts at x
    // 2560 and is 1920 × 1080 at scale 2.
    build(fw::DesktopServices{nullptr, fw::DirectoryEnvironment{}},
          std::vector<fw::MonitorInfo>{{"DP-1", {2560, 1440}, {0, 0}, 1.0},
                                       {"HDMI-1", {1920, 1080}, {2560, 0}, 2.0}});
  }
};

// monitor_from_point picks the monitor whose area holds the point. (2560, 10) is the first column
// of HDMI-1. (2559.5, 1439) is still inside DP-1, whose width ends at 2560. (100, 1500) is below
// DP-1's 1440 rows and left of HDMI-1, so the answer is null. The cursor position is the fixed
// point the headless backend reports.
TEST_F(WindowPluginMonitors, ListsAndLocatesMonitors) {
  const Json second = {{"name", "HDMI-1"},
                       {"size", {{"width", 1920}, {"height", 1080}}},
                       {"position", {{"x", 2560}, {"y", 0}}},
                       {"scaleFactor", 2.0}};
  const Json monitors = ok("plugin:window|available_monitors", {{"label", "main"}});
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[1], second);
  EXPECT_EQ(ok("plugin:window|primary_monitor", {{"label", "main"}})["name"], "DP-1");
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"label", "main"}, {"x", 2560}, {"y", 10}}), second);
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"label", "main"}, {"x", 2559.5}, {"y", 1439}})["name"],
            "DP-1");
  EXPECT_EQ(ok("plugin:window|monitor_from_point", {{"label", "main"}, {"x", 100}, {"y", 1500}}),
            Json(nullptr));
  EXPECT_EQ(ok("plugin:window|cursor_position", {{"label", "main"}}), Json({{"x", 640}, {"y", 480}}));
}

}  // namespace
}  // namespace plugins_test
