/*
 * Sends app and webview plugin commands through PluginFixture's helpers, with SetUp building the
 * program's windows. Each test checks either the returned value or the refusal message, including
 * what each window is allowed to call.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "framework/plugins/app_plugin.hpp"
#include "framework/plugins/webview_plugin.hpp"
#include "plugin_fixture.hpp"

namespace plugins_test {
namespace {

using fw::Json;

class AppAndWebviewPlugins : public PluginFixture {
 protected:
  void SetUp() override { build(); }
};

TEST_F(AppAndWebviewPlugins, AppReportsThePackageIdentity) {
  // Version and name are compared with fixed text, while the identifier is compared with the
  // application configuration.
  EXPECT_EQ(ok("plugin:app|version"), "1.6.3");
  EXPECT_EQ(ok("plugin:app|name"), "Telvanor Desktop");
  EXPECT_EQ(ok("plugin:app|identifier"), config::app_config().identifier);
  EXPECT_EQ(ok("plugin:app|framework_version"), fw::kFrameworkVersion);
  const Json bundle = ok("plugin:app|bundle_type");
  // The bundle type may be null or a string, so only its kind is checked.
  EXPECT_TRUE(bundle.is_null() || bundle.is_string());
}

TEST_F(AppAndWebviewPlugins, AppListenersSayThereIsNoSuchEventHere) {
  // "back-button" is a known event that is refused with its own message. An unknown event and
  // removing an id that was never registered give their own errors.
  EXPECT_EQ(refused("plugin:app|register_listener", {{"event", "back-button"}, {"handler", "__CHANNEL__:1"}}),
            fw::kNoBackButton);
  EXPECT_NE(refused("plugin:app|register_listener", {{"event", "shake"}}).find("unknown app event"),
            std::string::npos);
  EXPECT_NE(
      refused("plugin:app|remove_listener", {{"event", "back-button"}, {"id", 1}}).find("no listener 1"),
      std::string::npos);
}

TEST_F(AppAndWebviewPlugins, AppCommandsOutsideTheTableAreRefused) {
  // These commands exist in the plugin but are outside the allowed table, so they are refused.
  for (const char* command : {"plugin:app|app_hide", "plugin:app|app_show", "plugin:app|set_app_theme"}) {
    EXPECT_NE(refused(command).find("not allowed"), std::string::npos) << command;
  }
}

TEST_F(AppAndWebviewPlugins, WebviewsFillTheirWindows) {
  // Each webview fills its window, so the splash webview is 520×760 like its window config and
  // sits at 0,0.
  EXPECT_EQ(ok("plugin:webview|get_all_webviews"), Json::array({"main", "splashscreen"}));
  EXPECT_EQ(ok("plugin:webview|webview_size", {{"label", "splashscreen"}}),
            Json({{"width", 520}, {"height", 760}}));
  EXPECT_EQ(ok("plugin:webview|webview_position", {{"label", "main"}}), Json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(refused("plugin:webview|webview_size", {{"label", "nope"}}), "webview \"nope\" not found");
  EXPECT_EQ(refused("plugin:webview|internal_toggle_devtools", {{"label", "main"}}), fw::kNoDevtools);
}

TEST_F(AppAndWebviewPlugins, ACallFromTheSplashReachesNoPlugin) {
  for (const char* command :
       {"plugin:app|version", "plugin:webview|get_all_webviews", "plugin:event|listen"}) {
    // From the splash window even event listening is refused, and the message names both the
    // command and the window.
    Answer answer = call(command, {{"event", "telvanor://loading-status"}}, "splashscreen");
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.value, std::string(command) + " not allowed on window \"splashscreen\"");
  }
}

}  // namespace
}  // namespace plugins_test
