#pragma once
// Source ids as the picker hands them out: "monitor:" or "window:" and a
// zero-based decimal position ("window:2:x" names the same source as "window:2").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace native_capture {

enum class CaptureSourceKind { kMonitor, kWindow };

struct CaptureSourceId {
  CaptureSourceKind kind = CaptureSourceKind::kMonitor;
  // Monitors: position in the library's monitor list; windows: position among
  // the shareable windows only.
  std::uint64_t index = 0;
};

enum class SourceIdError {
  kInvalidSource,    // no ":" at all
  kInvalidIndex,     // not an unsigned 64-bit decimal (optional leading "+")
  kUnsupportedKind,  // neither "monitor" nor "window" (case-sensitive)
};

// The index is examined before the kind.
std::expected<CaptureSourceId, SourceIdError> parse_capture_source_id(std::string_view id);

std::string format_capture_source_id(CaptureSourceKind kind, std::uint64_t index);

}  // namespace native_capture
