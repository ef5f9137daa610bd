/*
 * Each signal wakes one waiter, and every wait clears the flag whether it was signalled or timed
 * out, so signals never pile up.
 */
#include "platform/audio/auto_reset_event.hpp"

namespace platform {

void AutoResetEvent::signal() {
  {
    std::lock_guard hold(mutex_);
    signalled_ = true;
  }
  changed_.notify_one();
}

bool AutoResetEvent::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock hold(mutex_);
  bool signalled = changed_.wait_for(hold, timeout, [&] { return signalled_; });
  signalled_ = false;
  return signalled;
}

}  // namespace platform
