/*
 * Exercises fw::check_command against hand-built permission tables. The tests cover which grants
 * it returns for a caller, the exact refusal message, denials overriding allows, webview-only
 * grants and the local or remote execution context. They also cover application commands with no
 * entry and exact key matching. As the cases use it, CallerInfo holds the window label, the
 * webview label and whether the caller is local.
 */
#include <gtest/gtest.h>

#include "framework/permissions.hpp"

namespace {

using fw::CallerInfo;
using fw::ExecutionContext;
using fw::Grant;
using fw::PermissionTable;

// The main window and webview from a local page; the default caller.
const CallerInfo kMain{"main", "main", true};

Grant local_grant(std::vector<std::string> windows, std::vector<std::string> webviews = {}) {
  return Grant{ExecutionContext::kLocal, std::move(windows), std::move(webviews)};
}

TEST(CheckCommand, ReturnsOnlyTheGrantsThatApply) {
  PermissionTable table;
  table.allowed["plugin:window|close"] = {local_grant({"main"}), local_grant({"settings"}),
                                          local_grant({"m*"})};
  auto admitted = fw::check_command(table, "plugin:window|close", kMain);
  ASSERT_TRUE(admitted.has_value());
  // The settings grant is dropped, while main matches exactly and m* by pattern. The admitted
  // grants keep their table order.
  EXPECT_EQ(*admitted, (std::vector<Grant>{local_grant({"main"}), local_grant({"m*"})}));
}

TEST(CheckCommand, RefusalNamesTheKeyAndTheWindow) {
  PermissionTable table;
  table.allowed["plugin:window|close"] = {local_grant({"main"})};
  // Both a key with no entry and a key whose grants miss the window give the same message format.
  auto refused = fw::check_command(table, "plugin:window|set_size", kMain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "plugin:window|set_size not allowed on window \"main\"");

  auto other =
      fw::check_command(table, "plugin:window|close", CallerInfo{"splashscreen", "splashscreen", true});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), "plugin:window|close not allowed on window \"splashscreen\"");
}

TEST(CheckCommand, DeniedWinsOverAllowedForTheSameCaller) {
  PermissionTable table;
  table.allowed["plugin:window|hide"] = {local_grant({"*"})};
  // The denial on main beats the wildcard allow.
  table.denied["plugin:window|hide"] = {local_grant({"main"})};
  EXPECT_FALSE(fw::check_command(table, "plugin:window|hide", kMain).has_value());
  // The denial covers only the windows it names.
  EXPECT_TRUE(fw::check_command(table, "plugin:window|hide", CallerInfo{"other", "other", true}).has_value());
}

TEST(CheckCommand, WebviewPatternAloneCanAdmit) {
  PermissionTable table;
  table.allowed["plugin:webview|webview_size"] = {local_grant({}, {"panel-*"})};
  // A grant with an empty window list and a matching webview pattern still admits the caller. The
  // webview label "main" does not match panel-*.
  EXPECT_TRUE(fw::check_command(table, "plugin:webview|webview_size", CallerInfo{"main", "panel-1", true}));
  EXPECT_FALSE(fw::check_command(table, "plugin:webview|webview_size", CallerInfo{"main", "main", true}));
}

TEST(CheckCommand, ExecutionContextMustMatchTheOrigin) {
  PermissionTable table;
  table.allowed["plugin:app|version"] = {local_grant({"main"})};
  // A remote grant admits only a non-local caller, and a local grant only a local one.
  table.allowed["plugin:app|name"] = {Grant{ExecutionContext::kRemote, {"main"}, {}}};
  const CallerInfo foreign{"main", "main", false};
  EXPECT_FALSE(fw::check_command(table, "plugin:app|version", foreign).has_value());
  EXPECT_TRUE(fw::check_command(table, "plugin:app|name", foreign).has_value());
  EXPECT_FALSE(fw::check_command(table, "plugin:app|name", kMain).has_value());
}

TEST(CheckCommand, ApplicationCommandsAreUngatedWithoutAnAppManifest) {
  PermissionTable table;  // nothing allowed at all
  for (const CallerInfo& caller : {kMain, CallerInfo{"splashscreen", "splashscreen", true}}) {
    // An application command with no table entry passes with an empty grant list while
    // app_manifest is false. Once the flag is set, the command needs an entry like any other.
    auto admitted = fw::check_command(table, "telvanor_frontend_ready", caller);
    ASSERT_TRUE(admitted.has_value());
    EXPECT_TRUE(admitted->empty());
  }
  table.app_manifest = true;
  EXPECT_FALSE(fw::check_command(table, "telvanor_frontend_ready", kMain).has_value());
}

TEST(CheckCommand, KeysAreExact) {
  PermissionTable table;
  table.allowed["plugin:window|close"] = {local_grant({"main"})};
  // Case changes, a trailing space, a truncated name and a * in the key all fail, because keys are
  // compared whole, not as patterns.
  for (const char* key : {"plugin:window|Close", "plugin:window|close ", "plugin:window|clos",
                          "plugin:Window|close", "plugin:window|*"}) {
    EXPECT_FALSE(fw::check_command(table, key, kMain).has_value()) << key;
  }
}

}  // namespace
