/*
 * Records the failure sentence of a recording thread for the command side, and drops it while the
 * lock is poisoned.
 */
#include "native_system_audio/system_audio_shared.hpp"

#include <utility>

namespace native_system_audio {

void store_system_audio_error(SystemAudioShared& shared, std::string sentence) {
  auto error = shared.last_error.lock();
  if (error.poisoned()) return;
  *error = std::move(sentence);
}

}  // namespace native_system_audio
