#pragma once
// Mixes several 16-bit PCM streams that arrive at their own pace into one,
// with saturation. Each input is held back by a small jitter margin before it
// joins the mix, so that its packets arriving a little late do not leave gaps;
// an input that runs dry leaves the mix until it has the margin again, and one
// that runs ahead (clock drift) loses its oldest frames.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace platform {

class PcmMixer {
 public:
  PcmMixer(std::uint16_t channels, std::uint32_t jitter_frames, std::uint32_t max_backlog_frames);

  int add_input();
  void remove_input(int input);
  // Interleaved signed 16-bit little-endian bytes; a partial frame waits for the rest.
  void push(int input, std::span<const std::uint8_t> bytes);
  // Produces `frames` frames into `out` (little-endian bytes); silence where no input plays.
  void mix(std::uint32_t frames, std::vector<std::uint8_t>& out);
  // Forgets buffered sound of every input.
  void clear();

  std::size_t input_count() const { return inputs_.size(); }

 private:
  struct Input {
    std::deque<std::int16_t> samples;
    std::vector<std::uint8_t> partial;
    bool primed = false;
  };

  const std::uint16_t channels_;
  const std::size_t jitter_samples_;
  const std::size_t max_backlog_samples_;
  int next_id_ = 1;
  std::map<int, Input> inputs_;
  std::vector<std::int32_t> sums_;
};

// Scales interleaved 16-bit little-endian PCM by one linear gain per channel
// (`gains.size()` channels), with saturation; `bytes` starts at a frame and a
// trailing partial frame is copied unchanged.
void scale_pcm(std::span<const std::uint8_t> bytes, std::span<const double> gains,
               std::vector<std::uint8_t>& out);

}  // namespace platform
