/*
 * Builds the "window" command table. Most commands come from on_window, which finds a window by
 * its "label" argument, calls one no-argument NativeWindow member and turns the result into JSON
 * via to_json. Closable, maximizable and minimizable are answered from the app's window
 * configuration, not the native window. Monitor and cursor queries go to the backend without any
 * window. close goes through the app's close request, while destroy calls the native window
 * directly.
 */
#include "framework/plugins/window_plugin.hpp"

#include <algorithm>

#include "framework/plugins/command_plugin.hpp"
#include "framework/plugins/geometry_json.hpp"

namespace fw {
namespace {

using WindowPtr = std::shared_ptr<NativeWindow>;

// A missing or mistyped "label" fails before any lookup. An unknown label then gives "window … not
// found".
OpResult<WindowPtr> target_window(App& app, const PluginArgs& args) {
  auto label = args.string("label");
  if (!label) return std::unexpected(label.error());
  WindowPtr window = app.native_window(*label);
  if (!window) return std::unexpected("window \"" + *label + "\" not found");
  return window;
}

// Takes the first configured window with that label, or null when none matches.
const WindowConfig* configured(const App& app, const std::string& label) {
  const auto& windows = app.context().config.windows;
  auto found = std::ranges::find(windows, label, &WindowConfig::label);
  return found == windows.end() ? nullptr : &*found;
}

// Chosen at compile time: the geometry and monitor types use the geometry_json helpers, and
// anything else (bools, numbers, strings) converts directly.
template <class T>
OrderedJson to_json(const T& value) {
  if constexpr (std::is_same_v<T, PhysicalSize>) {
    return size_json(value);
  } else if constexpr (std::is_same_v<T, PhysicalPosition>) {
    return position_json(value);
  } else if constexpr (std::is_same_v<T, std::optional<MonitorInfo>>) {
    return monitor_json(value);
  } else {
    return OrderedJson(value);
  }
}

// A command that runs one operation on the window named by `label`.
template <class T>
CommandBody on_window(OpResult<T> (NativeWindow::*operation)()) {
  // A member returning OpResult<void> answers null on success.
  return [operation](App& app, const PluginArgs& args) -> CommandResult {
    auto window = target_window(app, args);
    if (!window) return std::unexpected(window.error());
    auto result = ((**window).*operation)();
    if (!result) return std::unexpected(result.error());
    if constexpr (std::is_void_v<T>) {
      return OrderedJson(nullptr);
    } else {
      return to_json(*result);
    }
  };
}

// Closable, maximizable and minimizable are fixed by the window's configuration:
// nothing that may change them is open to the pages.
CommandBody configured_flag(bool WindowConfig::*flag) {
  // Needs both a live window and a configuration entry for its label. Without the entry it errors
  // instead of guessing a default.
  return [flag](App& app, const PluginArgs& args) -> CommandResult {
    auto window = target_window(app, args);
    if (!window) return std::unexpected(window.error());
    const WindowConfig* config = configured(app, (**window).label());
    if (config == nullptr)
      return std::unexpected("window \"" + (**window).label() + "\" has no configuration");
    return OrderedJson(config->*flag);
  };
}

// The label is still validated as a string, but no window is looked up, and the fixed text is
// always the answer.
CommandBody unsupported(const char* text) {
  return [text](App&, const PluginArgs& args) -> CommandResult {
    if (auto label = args.string("label"); !label) return std::unexpected(label.error());
    return std::unexpected(std::string(text));
  };
}

CommandResult monitor_list(App& app, const PluginArgs&) {
  auto monitors = app.backend().monitors();
  if (!monitors) return std::unexpected(monitors.error());
  OrderedJson out = OrderedJson::array();
  for (const MonitorInfo& monitor : *monitors) out.push_back(monitor_json(monitor));
  return out;
}

// Bounds are half-open: a monitor at x 0 with width 1920 holds x 1919.5 but not 1920, so a point
// on a shared edge belongs to the monitor on its right or below.
bool contains(const MonitorInfo& monitor, double x, double y) {
  const double left = monitor.position.x;
  const double top = monitor.position.y;
  return x >= left && x < left + monitor.size.width && y >= top && y < top + monitor.size.height;
}

CommandResult monitor_from_point(App& app, const PluginArgs& args) {
  auto x = args.number("x");
  if (!x) return std::unexpected(x.error());
  auto y = args.number("y");
  if (!y) return std::unexpected(y.error());
  auto monitors = app.backend().monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // The first monitor containing the point wins. A point off every monitor answers null.
  auto found = std::ranges::find_if(*monitors, [&](const MonitorInfo& m) { return contains(m, *x, *y); });
  return found == monitors->end() ? OrderedJson(nullptr) : monitor_json(*found);
}

// The title bar's double click: maximise or restore, unless the window may not change size.
CommandResult internal_toggle_maximize(App& app, const PluginArgs& args) {
  auto window = target_window(app, args);
  if (!window) return std::unexpected(window.error());
  auto resizable = (**window).is_resizable();
  if (!resizable) return std::unexpected(resizable.error());
  const WindowConfig* config = configured(app, (**window).label());
  // A window with no configuration counts as maximizable. When it cannot resize or maximize, the
  // answer is null and nothing changes.
  const bool maximizable = config == nullptr || config->maximizable;
  if (!*resizable || !maximizable) return OrderedJson(nullptr);
  return null_answer((**window).toggle_maximize());
}

CommandResult set_skip_taskbar(App& app, const PluginArgs& args) {
  auto window = target_window(app, args);
  if (!window) return std::unexpected(window.error());
  auto skip = args.boolean("skip");
  if (!skip) return std::unexpected(skip.error());
  return null_answer((**window).set_skip_taskbar(*skip));
}

// The count goes to the launcher of the application's own desktop entry,
// which the start-up registration writes; null hides the badge.
CommandBody set_badge_count(std::shared_ptr<BadgeSender> badges) {
  return [badges](App& app, const PluginArgs& args) -> CommandResult {
    auto window = target_window(app, args);
    if (!window) return std::unexpected(window.error());
    // Any int64 is accepted, and null or absent gives an empty optional that reaches the sender.
    auto count = args.optional_integer("count", INT64_MIN, INT64_MAX);
    if (!count) return std::unexpected(count.error());
    // The sender is checked after the window and count, so a bad label or count is reported ahead
    // of a missing sender.
    if (!badges) return std::unexpected(std::string(kNoTaskbarBadge));
    return null_answer(badges->update("application://" + desktop_entry_name(app.context().config), *count));
  };
}

// A page's close is a close request, like the window manager's.
CommandResult request_close(App& app, const PluginArgs& args) {
  auto window = target_window(app, args);
  if (!window) return std::unexpected(window.error());
  // The app handles the request by label, unlike "destroy" below, which calls the native window.
  return null_answer(app.request_close((**window).label()));
}

class WindowPlugin final : public CommandPlugin {
 public:
  // The badge sender is moved into the set_badge_count closure; the plugin keeps no other copy.
  explicit WindowPlugin(std::shared_ptr<BadgeSender> badges) : CommandPlugin("window") {
    add("available_monitors", monitor_list);
    // current_monitor yields an optional, which monitor_json renders whether or not a monitor was
    // found.
    add("current_monitor", on_window(&NativeWindow::current_monitor));
    add("cursor_position", [](App& app, const PluginArgs&) -> CommandResult {
      auto position = app.backend().cursor_position();
      if (!position) return std::unexpected(position.error());
      return position_json(*position);
    });
    add("get_all_windows",
        [](App& app, const PluginArgs&) -> CommandResult { return OrderedJson(app.window_labels()); });
    add("inner_position", on_window(&NativeWindow::inner_position));
    add("inner_size", on_window(&NativeWindow::inner_size));
    add("internal_toggle_maximize", internal_toggle_maximize);
    add("is_always_on_top", on_window(&NativeWindow::is_always_on_top));
    add("is_closable", configured_flag(&WindowConfig::closable));
    add("is_decorated", on_window(&NativeWindow::is_decorated));
    add("is_enabled", on_window(&NativeWindow::is_enabled));
    add("is_focused", on_window(&NativeWindow::is_focused));
    add("is_fullscreen", on_window(&NativeWindow::is_fullscreen));
    add("is_maximizable", configured_flag(&WindowConfig::maximizable));
    add("is_maximized", on_window(&NativeWindow::is_maximized));
    add("is_minimizable", configured_flag(&WindowConfig::minimizable));
    add("is_minimized", on_window(&NativeWindow::is_minimized));
    add("is_resizable", on_window(&NativeWindow::is_resizable));
    add("is_visible", on_window(&NativeWindow::is_visible));
    add("monitor_from_point", monitor_from_point);
    add("outer_position", on_window(&NativeWindow::outer_position));
    add("outer_size", on_window(&NativeWindow::outer_size));
    add("primary_monitor", [](App& app, const PluginArgs&) -> CommandResult {
      auto monitor = app.backend().primary_monitor();
      if (!monitor) return std::unexpected(monitor.error());
      return monitor_json(*monitor);
    });
    add("scale_factor", on_window(&NativeWindow::scale_factor));
    add("theme", on_window(&NativeWindow::theme));
    add("title", on_window(&NativeWindow::title));
    add("close", request_close);
    add("destroy", on_window(&NativeWindow::destroy));
    add("hide", on_window(&NativeWindow::hide));
    add("minimize", on_window(&NativeWindow::minimize));
    add("set_badge_count", set_badge_count(std::move(badges)));
    add("set_focus", on_window(&NativeWindow::set_focus));
    add("set_overlay_icon", unsupported(kNoOverlayIcon));
    add("set_skip_taskbar", set_skip_taskbar);
    add("show", on_window(&NativeWindow::show));
    add("start_dragging", on_window(&NativeWindow::start_dragging));
    add("toggle_maximize", on_window(&NativeWindow::toggle_maximize));
    add("unminimize", on_window(&NativeWindow::unminimize));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin(std::shared_ptr<BadgeSender> badges) {
  return std::make_unique<WindowPlugin>(std::move(badges));
}

}  // namespace fw
