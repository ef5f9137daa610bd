#pragma once
// The screens and windows offered in the share picker, and the lookup that
// turns a source id back into a monitor or a window. Nothing is cached: every
// call enumerates afresh.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/json/json.hpp"
#include "platform/screen_capture/screen_capture.hpp"

namespace native_capture {

struct ShareSource {
  std::string id;
  std::string kind;  // "monitor" or "window"
  std::string name;
  std::string subtitle;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
};

// Keys: id, kind, name, subtitle, width, height, isPrimary.
fw::OrderedJson to_json(const ShareSource& source);

// A resolved monitor or window of the screen-capture library.
using CaptureTarget = platform::CaptureTarget;

// True when the title, ASCII-folded, is exactly "program manager".
bool is_program_manager(std::string_view title);

// Readable title, not blank, not the desktop shell, not one of ours.
bool is_shareable_window(platform::ScreenCaptureLibrary& library, platform::WindowHandle window);

// Listed monitors first, then shareable windows. Never fails: an enumeration
// that fails contributes nothing.
std::vector<ShareSource> list_share_sources(platform::ScreenCaptureLibrary& library);

// Looks a source id up ("Source de capture invalide." and the other lookup
// sentences on failure).
std::expected<CaptureTarget, std::string> resolve_capture_source(platform::ScreenCaptureLibrary& library,
                                                                 std::string_view id);

// The (index + 1)-th window of the library's list that is shareable; nothing
// when the list cannot be read or is shorter.
std::optional<platform::WindowHandle> find_shareable_window(platform::ScreenCaptureLibrary& library,
                                                            std::uint64_t index);

// A JPEG preview of the source as a data URL, or the sentence of what failed.
std::expected<std::string, std::string> capture_share_source_frame(platform::ScreenCaptureLibrary& library,
                                                                   const std::string& source_id,
                                                                   std::optional<std::uint32_t> max_width);

}  // namespace native_capture
