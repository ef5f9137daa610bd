/*
 * Serves the "app" plugin commands: four report the package version, product name, configured
 * identifier and framework version, one reports how the program was bundled, and the two listener
 * commands check their arguments and then always refuse. make_app_plugin returns a new instance on
 * each call.
 */
#include "framework/plugins/app_plugin.hpp"

#include <cstdlib>

#include "framework/plugins/command_plugin.hpp"

namespace fw {
namespace {

// Set by the packaging step ("deb", "rpm"); empty for a plain build.
#ifndef TELVANOR_BUNDLE_TYPE
#define TELVANOR_BUNDLE_TYPE ""
#endif

OrderedJson bundle_type() {
  // An AppImage runtime announces itself; other bundles are known from the build.
  const char* appimage = std::getenv("APPIMAGE");
  // A set, non-empty APPIMAGE variable outranks the bundle type fixed at build time.
  if (appimage != nullptr && *appimage != '\0') return "appimage";
  const std::string built = TELVANOR_BUNDLE_TYPE;
  // A plain build answers JSON null rather than an empty string.
  return built.empty() ? OrderedJson(nullptr) : OrderedJson(built);
}

// App-level events exist only on mobile systems; the desktop has none to listen to.
CommandResult register_listener(App&, const PluginArgs& args) {
  auto event = args.string("event");
  if (!event) return std::unexpected(event.error());
  // Argument errors come first; "back-button" gets its own text, and any other name gets the
  // generic refusal.
  if (*event == "back-button") return std::unexpected(std::string(kNoBackButton));
  return std::unexpected("unknown app event \"" + *event + "\"");
}

CommandResult remove_listener(App&, const PluginArgs& args) {
  auto event = args.string("event");
  if (!event) return std::unexpected(event.error());
  // The id is range-checked to an unsigned 32-bit value so that a bad argument is reported as
  // such; no listener is ever found.
  auto id = args.integer("id", 0, std::numeric_limits<std::uint32_t>::max());
  if (!id) return std::unexpected(id.error());
  return std::unexpected("no listener " + std::to_string(*id) + " for app event \"" + *event + "\"");
}

class AppPlugin final : public CommandPlugin {
 public:
  AppPlugin() : CommandPlugin("app") {
    add("version", [](App& app, const PluginArgs&) -> CommandResult {
      return OrderedJson(app.package_info().version.to_string());
    });
    add("name", [](App& app, const PluginArgs&) -> CommandResult {
      return OrderedJson(app.package_info().product_name);
    });
    add("identifier", [](App& app, const PluginArgs&) -> CommandResult {
      return OrderedJson(app.context().config.identifier);
    });
    add("framework_version",
        [](App&, const PluginArgs&) -> CommandResult { return OrderedJson(kFrameworkVersion); });
    add("bundle_type", [](App&, const PluginArgs&) -> CommandResult { return bundle_type(); });
    add("register_listener", register_listener);
    add("remove_listener", remove_listener);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() {
  return std::make_unique<AppPlugin>();
}

}  // namespace fw
