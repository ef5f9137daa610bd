/*
 * Turns a picker position into a continuous-capture target and supplies the window filters the
 * lookups share. Monitors are indexed straight into the window services' monitor list. For
 * windows, the shareable window that the screen-capture library lists at the position is used
 * itself when the capture enumeration also holds its handle. Otherwise its title is tried as an
 * exact match, then as a substring, and last the position is counted among capturable windows that
 * pass the shareable-title rules. Each step enumerates windows afresh, so results follow the
 * system's current window list.
 */
#include "native_capture/capture_window_lookup.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "native_capture/share_sources.hpp"

namespace native_capture {
namespace {

using platform::WindowHandle;

GraphicsCaptureTarget window_target(WindowHandle window) {
  return {window};
}

std::optional<GraphicsCaptureTarget> resolve_monitor(platform::WindowServices& windows,
                                                     std::uint64_t position) {
  // A failed monitor listing and a position at or past the end both give nothing; with two
  // monitors, position 2 is already out of range.
  auto monitors = list_graphics_capture_monitors(windows);
  if (!monitors || position >= monitors->size()) return std::nullopt;
  return GraphicsCaptureTarget{(*monitors)[position]};
}

// The title of the shareable window that the picker listed at `position`.
std::optional<std::string> shareable_window_title(platform::ScreenCaptureLibrary& library,
                                                  std::uint64_t position) {
  auto window = find_shareable_window(library, position);
  if (!window) return std::nullopt;
  // A window found by the library whose title cannot be read yields nothing, so resolve_window
  // goes straight on to the positional search.
  auto title = library.window_title(*window);
  if (!title) return std::nullopt;
  return *title;
}

// The first capturable window whose title contains `title`; the search ends
// at a window whose title cannot be read.
std::optional<WindowHandle> find_window_containing(platform::WindowServices& windows,
                                                   std::string_view title) {
  auto listed = list_graphics_capture_windows(windows);
  if (!listed) return std::nullopt;
  // Windows are checked in enumeration order, so when several titles contain the text the first
  // one listed wins.
  for (WindowHandle window : *listed) {
    auto text = read_window_title(windows, window);
    if (!text) return std::nullopt;
    if (text->find(title) != std::string::npos) return window;
  }
  return std::nullopt;
}

std::optional<WindowHandle> nth_shareable_capture_window(platform::WindowServices& windows,
                                                         std::uint64_t position) {
  auto listed = list_graphics_capture_windows(windows);
  if (!listed) return std::nullopt;
  // Only windows passing the shareable-title rules advance the count: with windows A (blank
  // title), B and C listed, position 1 gives C.
  std::uint64_t seen = 0;
  for (WindowHandle window : *listed) {
    if (!is_shareable_capture_window(windows, window)) continue;
    if (seen == position) return window;
    ++seen;
  }
  return std::nullopt;
}

// The very window that the picker listed at `position`, when the capture
// enumeration holds it too: both lists carry the same window handles, and a
// title can belong to several windows.
std::optional<WindowHandle> listed_window_itself(platform::ScreenCaptureLibrary& library,
                                                 platform::WindowServices& windows, std::uint64_t position) {
  auto window = find_shareable_window(library, position);
  if (!window) return std::nullopt;
  auto listed = list_graphics_capture_windows(windows);
  // A failed enumeration is treated the same as the handle being absent from it.
  if (!listed || std::find(listed->begin(), listed->end(), *window) == listed->end()) return std::nullopt;
  return *window;
}

std::optional<GraphicsCaptureTarget> resolve_window(platform::ScreenCaptureLibrary& library,
                                                    platform::WindowServices& windows,
                                                    std::uint64_t position) {
  if (auto itself = listed_window_itself(library, windows, position)) return window_target(*itself);
  // What the handle cannot give (a window that the capture enumeration leaves
  // out) is looked for by the picker's title, then by position.
  if (auto title = shareable_window_title(library, position)) {
    // The exact title match from the window services comes before the substring scan, which could
    // pick a different window whose title merely contains this one.
    if (auto exact = windows.find_window_by_title(*title)) return window_target(*exact);
    if (auto containing = find_window_containing(windows, *title)) return window_target(*containing);
  }
  // Also reached when the picker's title could not be read or neither title search matched.
  if (auto by_position = nth_shareable_capture_window(windows, position)) return window_target(*by_position);
  return std::nullopt;
}

}  // namespace

bool is_capture_window_candidate(const platform::WindowFacts& facts, std::uint32_t own_process_id) {
  // The checks run in this order; a window whose owning process is unknown is not excluded as one
  // of this process's own.
  if (!facts.visible) return false;
  if (facts.process_id && *facts.process_id == own_process_id) return false;
  if (!facts.geometry_readable) return false;
  return !facts.child && !facts.tool_window;
}

std::expected<std::vector<WindowHandle>, std::string> list_graphics_capture_windows(
    platform::WindowServices& windows) {
  auto all = windows.list_windows();
  if (!all) return std::unexpected(all.error());
  // Read once, so every window is compared with the same process id.
  const std::uint32_t own = windows.current_process_id();
  std::vector<WindowHandle> kept;
  for (WindowHandle window : *all) {
    if (is_capture_window_candidate(windows.window_facts(window), own)) kept.push_back(window);
  }
  return kept;
}

std::expected<std::vector<platform::MonitorHandle>, std::string> list_graphics_capture_monitors(
    platform::WindowServices& windows) {
  return windows.list_monitors();
}

std::expected<std::string, std::string> read_window_title(platform::WindowServices& windows,
                                                          WindowHandle window) {
  return windows.window_title(window);
}

bool is_shareable_title(std::string_view title) {
  // Surrounding whitespace is trimmed first, so a title of only spaces counts as blank and the
  // later checks see the trimmed text.
  std::string_view trimmed = base::trim(title);
  if (trimmed.empty()) return false;
  if (is_program_manager(trimmed)) return false;
  // Lower-casing first makes the name check ignore the case of ASCII letters.
  return base::ascii_lower(trimmed).find("telvanor") == std::string::npos;
}

bool is_shareable_capture_window(platform::WindowServices& windows, WindowHandle window) {
  auto title = read_window_title(windows, window);
  return title && is_shareable_title(*title);
}

std::optional<GraphicsCaptureTarget> resolve_graphics_capture_target(platform::ScreenCaptureLibrary& library,
                                                                     platform::WindowServices& windows,
                                                                     CaptureSourceKind kind,
                                                                     std::uint64_t position) {
  // Any kind other than monitor is resolved as a window.
  if (kind == CaptureSourceKind::kMonitor) return resolve_monitor(windows, position);
  return resolve_window(library, windows, position);
}

}  // namespace native_capture
