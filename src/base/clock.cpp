/*
 * Provides the real Clock, which uses the monotonic steady clock for now() and pacing, and the
 * wall clock only for Unix milliseconds.
 */
#include "base/clock.hpp"

#include <thread>

namespace base {
namespace {

class SystemClock final : public Clock {
 public:
  // Steady time does not jump when the wall clock is set, so durations measured with it stay
  // correct.
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  std::int64_t unix_millis() override { return unix_millis_now(); }
};

}  // namespace

Clock& system_clock() {
  // A function-local static, created on the first call with thread-safe initialization and shared
  // by every caller.
  static SystemClock clock;
  return clock;
}

std::int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace base
