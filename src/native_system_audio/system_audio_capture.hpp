#pragma once
// The recording thread: opens a loopback of the system's sound (by default
// without the client's own process tree), has the sound server convert it to
// 16-bit PCM at the requested rate and channel count, and keeps the latest
// 4 seconds in the shared buffer until it is asked to stop or a read fails.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "native_system_audio/setup_reply.hpp"
#include "native_system_audio/system_audio_shared.hpp"
#include "platform/audio/audio_platform.hpp"

namespace native_system_audio {

inline constexpr const char* kSystemAudioThreadName = "telvanor-system-audio";
// Bounds every wait so that a stop request is seen while no sound arrives.
inline constexpr std::chrono::milliseconds kCaptureWait{200};

// Everything the recording thread owns.
struct SystemAudioThreadBundle {
  SetupReplySender reply;
  std::shared_ptr<SystemAudioShared> shared;
  std::shared_ptr<platform::AudioPlatform> platform;
  std::uint32_t sample_rate = 44100;  // 8000 to 48000
  std::uint16_t channels = 2;         // 1 or 2
  bool exclude = true;
};

// Bytes the shared buffer may hold: 4 seconds of sound, a whole number of frames.
std::size_t system_audio_buffer_cap(std::uint32_t sample_rate, std::uint16_t channels);

std::string format_audio_start_error(std::string_view error);

// Reports the set-up outcome exactly once on `reply`, then records until the
// stop flag is set or a read fails.
void run_system_audio_capture(SystemAudioShared& shared, SetupReplySender reply,
                              platform::AudioPlatform& platform, bool exclude, std::uint32_t sample_rate,
                              std::uint16_t channels);

void system_audio_thread_entry(SystemAudioThreadBundle bundle);

}  // namespace native_system_audio
