/*
 * Replaces base::Clock so that timing code runs on demand. now() and unix_millis() read one
 * elapsed counter that advance() and sleep_for() raise, and each sleep is also recorded and may
 * run on_sleep.
 */
#pragma once
// A clock that only moves when told to (or when slept on).

#include <functional>
#include <vector>

#include "base/clock.hpp"

namespace capture_test {

class FakeClock final : public base::Clock {
 public:
  // A fresh clock's unix_millis() returns exactly this value.
  static constexpr std::int64_t kEpochMs = 1'700'000'000'000;

  TimePoint now() override { return start_ + elapsed_; }
  void sleep_for(Duration duration) override {
    sleeps.push_back(duration);
    elapsed_ += duration;
    if (on_sleep) on_sleep();
  }
  std::int64_t unix_millis() override {
    return kEpochMs + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count();
  }

  void advance(Duration duration) { elapsed_ += duration; }
  Duration elapsed() const { return elapsed_; }

  std::vector<Duration> sleeps;
  std::function<void()> on_sleep;

 private:
  TimePoint start_ = TimePoint{} + std::chrono::hours(1);
  Duration elapsed_{};
};

}  // namespace capture_test
