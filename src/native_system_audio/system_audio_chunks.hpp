#pragma once
// Taking recorded sound out of the shared buffer, at most 40 ms at a time.

#include <cstdint>
#include <deque>
#include <vector>

namespace native_system_audio {

// Frames in a full chunk: sample rate ÷ 25, at least one.
std::uint32_t system_audio_chunk_frames(std::uint32_t sample_rate);

// Removes the next chunk (whole frames only) from the front of `buffer` into
// `out`; `out` is left empty when not one whole frame is waiting.
void take_system_audio_chunk(std::deque<std::uint8_t>& buffer, std::uint32_t sample_rate,
                             std::uint16_t channels, std::vector<std::uint8_t>& out);

}  // namespace native_system_audio
