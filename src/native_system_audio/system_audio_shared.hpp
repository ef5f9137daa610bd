#pragma once
// What one recording shares between its recording thread and the commands.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/mutex.hpp"

namespace native_system_audio {

struct SystemAudioShared {
  // The sentence of the failure that ended the recording thread.
  base::Mutex<std::optional<std::string>> last_error;
  // Recorded PCM not yet handed out, oldest first; whole frames, at most 4 s.
  base::Mutex<std::deque<std::uint8_t>> buffer;
  // Set once the stream has started; cleared when the thread stops recording.
  std::atomic<bool> running{false};
  // Set by the command side to make the thread leave its capture loop.
  std::atomic<bool> stop{false};
};

// Replaces the last error; the sentence is dropped while that mutex is poisoned.
void store_system_audio_error(SystemAudioShared& shared, std::string sentence);

}  // namespace native_system_audio
