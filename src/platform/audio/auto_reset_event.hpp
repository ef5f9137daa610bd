#pragma once
// An auto-reset event: one signal releases one wait, or the next one.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/audio/audio_platform.hpp"

namespace platform {

class AutoResetEvent final : public AudioReadyEvent {
 public:
  void signal();
  bool wait_for(std::chrono::milliseconds timeout) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

}  // namespace platform
