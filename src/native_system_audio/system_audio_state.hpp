#pragma once
// The process-wide state behind the system-audio commands.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/mutex.hpp"
#include "base/thread.hpp"
#include "native_system_audio/system_audio_records.hpp"
#include "native_system_audio/system_audio_shared.hpp"
#include "platform/audio/audio_platform.hpp"

namespace native_system_audio {

inline constexpr const char* kDefaultNote =
    "Capture système Windows native active avec exclusion du processus Telvanor quand le mode process "
    "loopback "
    "est disponible.";
inline constexpr std::chrono::milliseconds kStartTimeout{4000};

// The current recording thread and what it shares with the commands.
struct SystemAudioWorker {
  std::shared_ptr<SystemAudioShared> shared;
  std::optional<base::JoinHandle<void>> thread;
};

struct SystemAudioStateData {
  std::optional<std::string> note = std::string(kDefaultNote);
  // Chunks handed out since the process started; never reset.
  std::uint64_t chunk_sequence = 0;
  std::optional<SystemAudioWorker> worker;
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 2;
  bool active = false;
  bool exclude_current_process = true;
};

struct NativeSystemAudioState {
  NativeSystemAudioState(std::shared_ptr<platform::AudioPlatform> audio_platform,
                         std::chrono::milliseconds setup_timeout = kStartTimeout)
      : platform(std::move(audio_platform)), start_timeout(setup_timeout) {}

  base::Mutex<SystemAudioStateData> data;
  const std::shared_ptr<platform::AudioPlatform> platform;
  // How long a start waits for its thread's set-up outcome.
  const std::chrono::milliseconds start_timeout;
};

std::shared_ptr<NativeSystemAudioState> make_native_system_audio_state(
    std::shared_ptr<platform::AudioPlatform> platform);

// Takes the worker out, stops and joins its thread; active is false afterwards.
void stop_system_audio_worker(SystemAudioStateData& state);
// Brings active up to date and reaps a thread that stopped recording.
void refresh_system_audio_worker(SystemAudioStateData& state);
NativeSystemAudioStatus build_system_audio_status(SystemAudioStateData& state);

}  // namespace native_system_audio
