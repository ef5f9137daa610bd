/*
 * Hands recorded sound out from the front of the buffer in chunks of at most sample_rate/25 frames
 * (40 ms), always cut to whole 16-bit frames.
 */
#include "native_system_audio/system_audio_chunks.hpp"

#include <algorithm>

namespace native_system_audio {

std::uint32_t system_audio_chunk_frames(std::uint32_t sample_rate) {
  return std::max<std::uint32_t>(sample_rate / 25, 1);
}

void take_system_audio_chunk(std::deque<std::uint8_t>& buffer, std::uint32_t sample_rate,
                             std::uint16_t channels, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::size_t frame_bytes = std::size_t{channels} * 2;
  if (frame_bytes == 0 || buffer.size() < frame_bytes) return;
  std::size_t take = std::size_t{system_audio_chunk_frames(sample_rate)} * frame_bytes;
  take = std::min(take, buffer.size());
  // Example: 44100 Hz stereo allows 1764 frames, or 7056 bytes; with 1003 bytes waiting, take
  // becomes 1003 and then 1000 (250 frames).
  take -= take % frame_bytes;
  auto end = buffer.begin() + static_cast<std::ptrdiff_t>(take);
  out.assign(buffer.begin(), end);
  buffer.erase(buffer.begin(), end);
}

}  // namespace native_system_audio
