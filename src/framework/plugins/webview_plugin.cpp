/*
 * Answers webview questions through the windows, since each window holds one webview carrying its
 * label. Each per-webview command first looks the window up by "label" and fails for an unknown
 * one. Position is always the origin, size is the window's inner size, and the developer-tools
 * toggle always refuses after that lookup.
 */
#include "framework/plugins/webview_plugin.hpp"

#include "framework/plugins/command_plugin.hpp"
#include "framework/plugins/geometry_json.hpp"

namespace fw {
namespace {

// Same lookup as for windows, but the error wording names a webview.
OpResult<std::shared_ptr<NativeWindow>> webview_window(App& app, const PluginArgs& args) {
  auto label = args.string("label");
  if (!label) return std::unexpected(label.error());
  auto window = app.native_window(*label);
  if (!window) return std::unexpected("webview \"" + *label + "\" not found");
  return window;
}

class WebviewPlugin final : public CommandPlugin {
 public:
  WebviewPlugin() : CommandPlugin("webview") {
    add("get_all_webviews",
        [](App& app, const PluginArgs&) -> CommandResult { return OrderedJson(app.window_labels()); });
    // The webview fills its window, so it sits at the window's origin.
    add("webview_position", [](App& app, const PluginArgs& args) -> CommandResult {
      auto window = webview_window(app, args);
      if (!window) return std::unexpected(window.error());
      // The window was only fetched so that an unknown label still fails.
      return position_json(PhysicalPosition{});
    });
    add("webview_size", [](App& app, const PluginArgs& args) -> CommandResult {
      auto window = webview_window(app, args);
      if (!window) return std::unexpected(window.error());
      auto size = (**window).inner_size();
      if (!size) return std::unexpected(size.error());
      return size_json(*size);
    });
    add("internal_toggle_devtools", [](App& app, const PluginArgs& args) -> CommandResult {
      auto window = webview_window(app, args);
      if (!window) return std::unexpected(window.error());
      // The lookup runs first, so an unknown label reports "not found" instead of the devtools
      // message.
      return std::unexpected(std::string(kNoDevtools));
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
  return std::make_unique<WebviewPlugin>();
}

}  // namespace fw
