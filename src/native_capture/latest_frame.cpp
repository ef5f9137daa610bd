#include "native_capture/latest_frame.hpp"

namespace native_capture {

void LatestFrame::publish(CapturedFrame frame) {
  std::optional<CapturedFrame> previous;
  {
    auto guard = slot_.lock();
    if (guard.poisoned()) return;
    previous = std::exchange(*guard, std::move(frame));
  }
  // The older frame's buffer is released here, outside the lock.
}

std::optional<CapturedFrame> LatestFrame::read() {
  auto guard = slot_.lock();
  if (guard.poisoned()) return std::nullopt;
  return *guard;
}

}  // namespace native_capture
