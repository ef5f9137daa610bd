#pragma once
// Which process tree the recording leaves out of the mix: the client's own
// rendering of the call, found among the active playback sessions.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/audio/audio_platform.hpp"
#include "platform/audio/process_table.hpp"

namespace native_system_audio {

// Process ids of the active sessions, in session order, without 0 and repeats.
// Sessions that cannot be read are skipped; no sessions at all on failure.
std::vector<std::uint32_t> loopback_candidates(platform::AudioSystem& audio);

// The highest-scoring candidate (the later one on equal scores), or own_id
// when no candidate scores.
std::uint32_t choose_loopback_target_among(std::uint32_t own_id,
                                           std::span<const platform::ProcessEntry> table,
                                           std::span<const std::uint32_t> candidates);

std::uint32_t choose_loopback_target(platform::AudioSystem& audio, platform::ProcessTable& processes);

}  // namespace native_system_audio
