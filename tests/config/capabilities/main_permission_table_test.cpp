/*
 * Checks the main window's permission table against the framework commands it may call, written
 * out below by plugin and turned by expected_keys into "plugin:<plugin>|<command>" keys. Each test
 * builds the table from config::main_permission_table in its fixture and asks fw::check_command
 * whether a CallerInfo is admitted. The tests cover the exact key set and grant shape, admission
 * of the "main" caller, the error text for refused commands, and refusal of the "splashscreen"
 * label, of look-alike labels and of callers whose third field is false.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/capabilities/permission_table.hpp"

namespace {

using fw::CallerInfo;

// The framework commands the main window may call, written out by plugin.
const std::map<std::string, std::vector<std::string>> kAllowedByPlugin = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title",
      "close",
      "destroy",
      "hide",
      "minimize",
      "set_badge_count",
      "set_focus",
      "set_overlay_icon",
      "set_skip_taskbar",
      "show",
      "start_dragging",
      "toggle_maximize",
      "unminimize"}},
};

// Joins each plugin with each of its commands, so {"event", "emit"} becomes "plugin:event|emit";
// the set drops duplicates and keeps the keys sorted for direct comparison with the table.
std::set<std::string> expected_keys() {
  std::set<std::string> keys;
  for (const auto& [plugin, commands] : kAllowedByPlugin) {
    for (const auto& command : commands) keys.insert("plugin:" + plugin + "|" + command);
  }
  return keys;
}

// Each test gets a fresh table and two callers whose first two fields carry the same window label.
class MainPermissionTable : public testing::Test {
 protected:
  const fw::PermissionTable table = config::main_permission_table();
  const CallerInfo main{"main", "main", true};
  const CallerInfo splash{"splashscreen", "splashscreen", true};
};

// Asserting the hundred first catches a duplicate or dropped entry in the list itself, since a
// duplicate would shrink the set; the table must then hold those keys and no others, with no
// denials and app_manifest off.
TEST_F(MainPermissionTable, HoldsExactlyTheHundredKeys) {
  const std::set<std::string> wanted = expected_keys();
  ASSERT_EQ(wanted.size(), 100u);
  std::set<std::string> actual;
  for (const auto& [key, grants] : table.allowed) actual.insert(key);
  EXPECT_EQ(actual, wanted);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_FALSE(table.app_manifest);
}

// The expected grant is a local execution context limited to the label "main" with an empty last
// field; every grant of every key must equal it, and only the two named keys carry two copies.
TEST_F(MainPermissionTable, EveryGrantIsLocalToMainAndOnlyTwoKeysHoldTwo) {
  const fw::Grant only_main{fw::ExecutionContext::kLocal, {"main"}, {}};
  for (const auto& [key, grants] : table.allowed) {
    const bool doubled = key == "plugin:window|is_minimized" || key == "plugin:window|is_visible";
    EXPECT_EQ(grants.size(), doubled ? 2u : 1u) << key;
    for (const auto& grant : grants) EXPECT_EQ(grant, only_main) << key;
  }
}

// A successful check returns a value; for the doubled key that value holds two elements, one per
// grant, and is still admitted.
TEST_F(MainPermissionTable, MainIsAdmittedToItsTitleBarAndEvents) {
  for (const char* key : {"plugin:window|start_dragging", "plugin:window|toggle_maximize",
                          "plugin:window|set_badge_count", "plugin:event|listen"}) {
    EXPECT_TRUE(fw::check_command(table, key, main).has_value()) << key;
  }
  // Two grants admit exactly as one does.
  auto doubled = fw::check_command(table, "plugin:window|is_minimized", main);
  ASSERT_TRUE(doubled.has_value());
  EXPECT_EQ(doubled->size(), 2u);
}

// These keys are absent from the table, so each refusal must name the key and say "not allowed" in
// its error text.
TEST_F(MainPermissionTable, MainIsRefusedEverythingElse) {
  for (const char* key : {"plugin:window|set_size", "plugin:webview|create_webview_window",
                          "plugin:updater|check", "plugin:updater|download_and_install",
                          "plugin:window|create", "plugin:app|app_hide", "plugin:window|set_title"}) {
    auto refused = fw::check_command(table, key, main);
    ASSERT_FALSE(refused.has_value()) << key;
    EXPECT_NE(refused.error().find(key), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("not allowed"), std::string::npos) << refused.error();
  }
}

// Every plugin key is granted to "main" alone, so the splashscreen label is refused all of them,
// while a key without the "plugin:" prefix is still admitted.
TEST_F(MainPermissionTable, SplashscreenIsRefusedEveryPluginKey) {
  for (const auto& key : expected_keys()) {
    EXPECT_FALSE(fw::check_command(table, key, splash).has_value()) << key;
  }
  // The application's own commands stay open to it.
  EXPECT_TRUE(fw::check_command(table, "telvanor_frontend_ready", splash).has_value());
}

// Same label as the admitted caller but with the third field false; the test expects every plugin
// key refused on that field alone.
TEST_F(MainPermissionTable, PagesOutsideTheApplicationAreRefused) {
  const CallerInfo foreign{"main", "main", false};
  for (const auto& key : expected_keys()) {
    EXPECT_FALSE(fw::check_command(table, key, foreign).has_value()) << key;
  }
}

// Case change, a suffix, a prefix and the empty label each differ from "main", so the label must
// match exactly for a grant to apply.
TEST_F(MainPermissionTable, OtherWindowsAreRefused) {
  for (const char* label : {"Main", "main2", "mai", ""}) {
    EXPECT_FALSE(fw::check_command(table, "plugin:window|close", CallerInfo{label, label, true}).has_value())
        << label;
  }
}

}  // namespace
