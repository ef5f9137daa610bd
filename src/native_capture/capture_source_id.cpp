/*
 * Parses and formats picker source ids: the text after the first colon, cut at any next colon,
 * must parse as a number before the kind is matched, so "tab:x" is an invalid index while "tab:5"
 * is an unsupported kind.
 */
#include "native_capture/capture_source_id.hpp"

#include "base/text.hpp"

namespace native_capture {

std::expected<CaptureSourceId, SourceIdError> parse_capture_source_id(std::string_view id) {
  std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::unexpected(SourceIdError::kInvalidSource);
  std::string_view kind = id.substr(0, colon);
  std::string_view rest = id.substr(colon + 1);
  std::string_view index_text = rest.substr(0, rest.find(':'));
  std::optional<std::uint64_t> index = base::parse_u64(index_text);
  if (!index) return std::unexpected(SourceIdError::kInvalidIndex);
  if (kind == "monitor") return CaptureSourceId{CaptureSourceKind::kMonitor, *index};
  if (kind == "window") return CaptureSourceId{CaptureSourceKind::kWindow, *index};
  return std::unexpected(SourceIdError::kUnsupportedKind);
}

std::string format_capture_source_id(CaptureSourceKind kind, std::uint64_t index) {
  // A monitor at position 3 gives "monitor:3"; every other kind is written as a window.
  return (kind == CaptureSourceKind::kMonitor ? "monitor:" : "window:") + std::to_string(index);
}

}  // namespace native_capture
