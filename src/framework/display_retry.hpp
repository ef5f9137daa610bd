#pragma once
// An X server that refuses a connection may only be busy for a moment (at its
// client limit while other programs start, or still starting itself): the
// toolkits try again a few times, about 1.5 s in all, before giving up.

#include <array>
#include <chrono>
#include <thread>

namespace fw {

inline constexpr std::array<std::chrono::milliseconds, 5> kDisplayRetryDelays{
    std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400), std::chrono::milliseconds(800)};

// Calls `connect` until it returns true, or returns false once every retry
// was refused; `connect` is told whether it is the last try.
template <typename Connect>
bool connect_with_retries(Connect connect) {
  for (std::chrono::milliseconds delay : kDisplayRetryDelays) {
    if (connect(false)) return true;
    std::this_thread::sleep_for(delay);
  }
  return connect(true);
}

}  // namespace fw
