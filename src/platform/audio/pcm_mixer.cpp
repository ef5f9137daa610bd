/*
 * Each input keeps its own deque of decoded samples and at most one stray byte. push decodes and
 * bounds that deque, and mix takes up to the requested frames from each primed input, adds them
 * into 32-bit sums and clamps the sums back to 16 bits. An input joins the mix only after it has
 * buffered the jitter margin, and it leaves again when a mix finds it short. scale_pcm is a
 * separate per-channel gain pass over raw bytes.
 */
#include "platform/audio/pcm_mixer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

PcmMixer::PcmMixer(std::uint16_t channels, std::uint32_t jitter_frames, std::uint32_t max_backlog_frames)
    : channels_(std::max<std::uint16_t>(channels, 1)),
      jitter_samples_(std::size_t{jitter_frames} * channels_),
      max_backlog_samples_(std::max(std::size_t{max_backlog_frames} * channels_, jitter_samples_)) {}

int PcmMixer::add_input() {
  int id = next_id_++;
  inputs_.emplace(id, Input{});
  return id;
}

void PcmMixer::remove_input(int input) {
  inputs_.erase(input);
}

void PcmMixer::push(int input, std::span<const std::uint8_t> bytes) {
  auto found = inputs_.find(input);
  if (found == inputs_.end()) return;
  Input& in = found->second;
  auto take_sample = [&](std::uint8_t low, std::uint8_t high) {
    in.samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8))));
  };
  std::size_t at = 0;
  // A byte left over from the previous push is the low half of a sample whose high half is the
  // first byte of this push.
  if (!in.partial.empty() && !bytes.empty()) {
    take_sample(in.partial[0], bytes[0]);
    in.partial.clear();
    at = 1;
  }
  for (; at + 1 < bytes.size(); at += 2) take_sample(bytes[at], bytes[at + 1]);
  if (at < bytes.size()) in.partial.push_back(bytes[at]);

  if (in.samples.size() > max_backlog_samples_) {
    // Keep the margin, not the backlog: the newest sound matters.
    std::size_t drop = in.samples.size() - jitter_samples_;
    // Rounding the drop down to whole frames keeps the deque starting on the first channel: with 2
    // channels, 1003 samples and a 960-sample margin, 43 becomes 42 and 961 samples stay.
    drop -= drop % channels_;
    in.samples.erase(in.samples.begin(), in.samples.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  // A margin of zero still needs one sample before the input is primed.
  if (!in.primed && in.samples.size() >= std::max<std::size_t>(jitter_samples_, 1)) in.primed = true;
}

void PcmMixer::mix(std::uint32_t frames, std::vector<std::uint8_t>& out) {
  const std::size_t count = std::size_t{frames} * channels_;
  sums_.assign(count, 0);
  for (auto& [id, in] : inputs_) {
    if (!in.primed) continue;
    // Only whole frames are taken, and never more than were asked for, so a trailing partial frame
    // stays for the next mix.
    std::size_t available = std::min(count, in.samples.size() - in.samples.size() % channels_);
    for (std::size_t i = 0; i < available; ++i) sums_[i] += in.samples[i];
    in.samples.erase(in.samples.begin(), in.samples.begin() + static_cast<std::ptrdiff_t>(available));
    if (available < count) in.primed = false;  // ran dry: wait for the margin again
  }
  out.resize(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // Sums saturate instead of wrapping: two inputs at 30000 give 32767.
    std::int32_t value = std::clamp<std::int32_t>(sums_[i], std::numeric_limits<std::int16_t>::min(),
                                                  std::numeric_limits<std::int16_t>::max());
    auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    out[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
    out[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
}

void PcmMixer::clear() {
  for (auto& [id, in] : inputs_) {
    in.samples.clear();
    in.partial.clear();
    in.primed = false;
  }
}

void scale_pcm(std::span<const std::uint8_t> bytes, std::span<const double> gains,
               std::vector<std::uint8_t>& out) {
  out.assign(bytes.begin(), bytes.end());
  if (gains.empty()) return;
  const std::size_t frame_bytes = gains.size() * 2;
  const std::size_t whole = bytes.size() / frame_bytes * frame_bytes;
  for (std::size_t at = 0; at < whole; at += 2) {
    // The gain follows the sample's channel: in stereo, byte 6 starts sample 3, which is the right
    // channel.
    const double gain = gains[(at / 2) % gains.size()];
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
    const double scaled =
        std::clamp(std::round(sample * gain), double{std::numeric_limits<std::int16_t>::min()},
                   double{std::numeric_limits<std::int16_t>::max()});
    auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
    out[at] = static_cast<std::uint8_t>(bits & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(bits >> 8);
  }
}

}  // namespace platform
