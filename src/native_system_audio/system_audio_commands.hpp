#pragma once
// The four system-audio commands. Each runs inline on the thread that delivers
// the call and holds the state's lock for its whole run (a start waits for its
// recording thread's set-up).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "native_system_audio/system_audio_records.hpp"
#include "native_system_audio/system_audio_state.hpp"

namespace native_system_audio {

std::expected<NativeSystemAudioStatus, std::string> native_system_audio_start_capture(
    NativeSystemAudioState& state, std::optional<bool> exclude_current_process,
    std::optional<std::uint32_t> sample_rate, std::optional<std::uint16_t> channels);

std::expected<void, std::string> native_system_audio_stop_capture(NativeSystemAudioState& state);

std::expected<NativeSystemAudioStatus, std::string> native_system_audio_status(NativeSystemAudioState& state);

// Null when nothing records or no whole frame is waiting.
std::expected<std::optional<NativeSystemAudioChunk>, std::string> native_system_audio_read_chunk(
    NativeSystemAudioState& state);

}  // namespace native_system_audio
