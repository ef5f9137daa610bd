/*
 * Manages the worker slot in the state data. Stopping sets the worker's stop flag and joins its
 * thread. Refreshing runs before every status and chunk read. When it finds a worker whose running
 * flag has dropped, it copies that worker's last error into the note, joins it and discards it.
 * Status is built from the refreshed data, with rate and channels held to valid ranges.
 */
#include "native_system_audio/system_audio_state.hpp"

#include <algorithm>
#include <utility>

namespace native_system_audio {
namespace {

void join_and_forget(SystemAudioWorker& worker) {
  if (worker.thread && worker.thread->joinable()) (void)worker.thread->join();  // an abnormal end included
}

}  // namespace

std::shared_ptr<NativeSystemAudioState> make_native_system_audio_state(
    std::shared_ptr<platform::AudioPlatform> platform) {
  return std::make_shared<NativeSystemAudioState>(std::move(platform));
}

void stop_system_audio_worker(SystemAudioStateData& state) {
  // Taking the worker out first leaves the slot empty whatever the join returns.
  std::optional<SystemAudioWorker> worker = std::exchange(state.worker, std::nullopt);
  if (worker) {
    worker->shared->stop.store(true);
    join_and_forget(*worker);
  }
  state.active = false;
}

void refresh_system_audio_worker(SystemAudioStateData& state) {
  if (!state.worker) {
    state.active = false;
    return;
  }
  if (state.worker->shared->running.load()) {
    state.active = true;
    return;
  }
  state.active = false;
  {
    auto error = state.worker->shared->last_error.lock();
    // Only a recorded error replaces the note; a worker that ended without one keeps the earlier
    // note.
    if (!error.poisoned() && error->has_value()) state.note = **error;
  }
  join_and_forget(*state.worker);
  state.worker.reset();
}

NativeSystemAudioStatus build_system_audio_status(SystemAudioStateData& state) {
  refresh_system_audio_worker(state);
  NativeSystemAudioStatus status;
  status.active = state.active;
  status.exclude_current_process = state.exclude_current_process;
  // Holds the reported values to at least 8000 Hz and 1 to 2 channels, even when the data holds
  // other values.
  status.sample_rate = std::max<std::uint32_t>(state.sample_rate, 8000);
  status.channels = static_cast<std::uint16_t>(std::clamp<std::uint16_t>(state.channels, 1, 2));
  status.note = state.note.value_or(kDefaultNote);
  return status;
}

}  // namespace native_system_audio
