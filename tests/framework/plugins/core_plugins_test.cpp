/*
 * Builds the core plugins from empty desktop services, checks their names are exactly the eight
 * expected ones, then checks that each key in the main permission table reaches a command plugin
 * that answers the key's command, so a granted permission never points at a missing command.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/capabilities/permission_table.hpp"
#include "framework/plugins/command_plugin.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace {

TEST(CorePlugins, EveryGrantedKeyReachesACommand) {
  auto plugins = fw::core_plugins(fw::DesktopServices{});
  std::set<std::string> names;
  for (const auto& plugin : plugins) names.insert(plugin->name());
  EXPECT_EQ(names, (std::set<std::string>{"app", "image", "menu", "path", "resources", "tray", "webview",
                                          "window"}));

  for (const auto& [key, grants] : config::main_permission_table().allowed) {
    // Keys have the form "plugin:<name>|<command>"; for "plugin:window|show" this gives rest
    // "window|show", plugin_name "window" and command "show".
    const std::string rest = key.substr(std::string("plugin:").size());
    const std::string plugin_name = rest.substr(0, rest.find('|'));
    const std::string command = rest.substr(rest.find('|') + 1);
    if (plugin_name == "event") continue;  // the builder's own plugin
    auto found =
        std::ranges::find_if(plugins, [&](const auto& plugin) { return plugin->name() == plugin_name; });
    ASSERT_NE(found, plugins.end()) << key;
    const auto* commands = dynamic_cast<const fw::CommandPlugin*>(found->get());
    ASSERT_NE(commands, nullptr) << key;
    EXPECT_TRUE(commands->has(command)) << key << " is granted but no plugin command answers it";
  }
}

}  // namespace
