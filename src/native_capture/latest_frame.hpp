#pragma once
// The newest picture of a capture session, shared between its one producer and
// its readers. The pixel buffer is immutable and shared by reference: readers
// copy the record under the lock, never the bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"

namespace native_capture {

__extension__ typedef unsigned __int128 u128;

inline constexpr std::string_view kContentTypeBgra = "application/x-telvanor-bgra";
inline constexpr std::string_view kContentTypeRgba = "application/x-telvanor-rgba";
inline constexpr std::string_view kContentTypeJpeg = "image/jpeg";

using FrameBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct CapturedFrame {
  std::uint64_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  u128 captured_at = 0;  // wall-clock milliseconds since 1970
  std::string content_type;
  FrameBytes bytes;
  std::uint64_t byte_length = 0;
  std::uint32_t capture_fps = 0;
};

class LatestFrame {
 public:
  // Replaces the slot's frame; a poisoned slot discards it.
  void publish(CapturedFrame frame);
  // A copy of the record sharing the bytes; nothing when empty or poisoned.
  std::optional<CapturedFrame> read();
  // The guarded slot itself (tests poison it on purpose).
  base::Mutex<std::optional<CapturedFrame>>& slot() { return slot_; }

 private:
  base::Mutex<std::optional<CapturedFrame>> slot_;
};

}  // namespace native_capture
