#pragma once
// How the continuous engine finds what it captures: monitors by their place in
// the system's monitor list, windows as the very shareable window that the
// picker showed (by its handle), else by that window's title, then by
// position among the capturable windows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_capture/capture_source_id.hpp"
#include "platform/continuous_capture/continuous_capture.hpp"
#include "platform/screen_capture/screen_capture.hpp"
#include "platform/window_services/window_services.hpp"

namespace native_capture {

// What the continuous engine captures: a monitor or window of the
// screen-capture library, named as the screenshots name it.
using GraphicsCaptureTarget = platform::CaptureTarget;

// The enumeration filter: shown, not one of ours, with a readable geometry, a
// top-level window and not a helper window.
bool is_capture_window_candidate(const platform::WindowFacts& facts, std::uint32_t own_process_id);

// The capturable top-level windows in the system's order.
std::expected<std::vector<platform::WindowHandle>, std::string> list_graphics_capture_windows(
    platform::WindowServices& windows);

std::expected<std::vector<platform::MonitorHandle>, std::string> list_graphics_capture_monitors(
    platform::WindowServices& windows);

std::expected<std::string, std::string> read_window_title(platform::WindowServices& windows,
                                                          platform::WindowHandle window);

// The picker's rules applied to a title: not blank, not the desktop shell,
// not naming this product.
bool is_shareable_title(std::string_view title);

// The picker's rules applied to the title read through the window services.
bool is_shareable_capture_window(platform::WindowServices& windows, platform::WindowHandle window);

// Nothing when no monitor or window can be found at that position.
std::optional<GraphicsCaptureTarget> resolve_graphics_capture_target(platform::ScreenCaptureLibrary& library,
                                                                     platform::WindowServices& windows,
                                                                     CaptureSourceKind kind,
                                                                     std::uint64_t position);

}  // namespace native_capture
