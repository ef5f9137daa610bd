#pragma once
// The newest picture of a capture session, shared between its one producer and
// its readers. The pixel buffer is immutable and shared by reference: readers
// copy the record under the lock, never the bytes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.hpp"

namespace native_capture {

__extension__ typedef unsigned __int128 u128;

inline constexpr std::string_view kContentTypeBgra = "application/x-telvanor-bgra";
inline constexpr std::string_view kContentTypeRgba = "application/x-telvanor-rgba";
inline constexpr std::string_view kContentTypeJpeg = "image/jpeg";

// An allocator whose vectors leave bytes that they add uninitialised, for
// buffers that their producer then writes in full (a frame's pixels): the
// memory is written once instead of zero-filled first.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using PixelBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
using FrameBytes = std::shared_ptr<const PixelBytes>;

inline PixelBytes pixel_bytes(std::span<const std::uint8_t> from) {
  PixelBytes out(from.size());
  if (!from.empty()) std::memcpy(out.data(), from.data(), from.size());
  return out;
}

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
