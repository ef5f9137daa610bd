#pragma once
// Time as the program sees it. Long-running loops take a Clock so that tests
// can run their pacing without real waits.

#include <chrono>
#include <cstdint>

namespace base {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(Duration duration) = 0;
  // Milliseconds since the Unix epoch.
  virtual std::int64_t unix_millis() = 0;
};

// The process's real clock.
Clock& system_clock();

// Milliseconds since the Unix epoch from the real clock.
std::int64_t unix_millis_now();

}  // namespace base
