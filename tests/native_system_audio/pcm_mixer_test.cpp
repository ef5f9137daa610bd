// Mixing of separately recorded playback streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/audio/pcm_mixer.hpp"

namespace {

// Each sample becomes two little-endian bytes, low byte first. The cast to uint16_t keeps the
// two's-complement bits, so -1 becomes 0xFF, 0xFF.
std::vector<std::uint8_t> samples_to_bytes(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes;
  for (std::int16_t sample : samples) {
    auto bits = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
  return bytes;
}

// Reads the bytes back in little-endian pairs. The i + 1 < size bound drops a trailing odd byte
// instead of reading past the end.
std::vector<std::int16_t> bytes_to_samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return samples;
}

// Mixes `frames` frames into a fresh buffer and hands them back as samples, so tests compare plain
// numbers.
std::vector<std::int16_t> mix(platform::PcmMixer& mixer, std::uint32_t frames) {
  std::vector<std::uint8_t> out;
  mixer.mix(frames, out);
  return bytes_to_samples(out);
}

// Sums are taken sample by sample: 1000+234 = 1234 and -1000+234 = -766. 30000+30000 = 60000
// saturates to 32767, and -60000 saturates to -32768.
TEST(PcmMixer, AddsStreamsAndSaturates) {
  platform::PcmMixer mixer(2, 1, 100);
  int a = mixer.add_input();
  int b = mixer.add_input();
  mixer.push(a, samples_to_bytes({1000, -1000, 30000, -30000}));
  mixer.push(b, samples_to_bytes({234, 234, 30000, -30000}));
  EXPECT_EQ(mix(mixer, 2), (std::vector<std::int16_t>{1234, -766, 32767, -32768}));
}

TEST(PcmMixer, SilenceWithoutInputs) {
  platform::PcmMixer mixer(1, 4, 100);
  EXPECT_EQ(mix(mixer, 3), (std::vector<std::int16_t>{0, 0, 0}));
}

// The stream stays silent while it holds 2 frames, under the margin of 3. Once 4 frames are queued
// it plays 3, then its last 1 followed by silence. A later push of 2 frames is again under the
// margin, so it is held back.
TEST(PcmMixer, StreamJoinsOnceItHoldsTheMarginAndLeavesWhenDry) {
  platform::PcmMixer mixer(1, 3, 100);
  int a = mixer.add_input();
  mixer.push(a, samples_to_bytes({1, 2}));
  EXPECT_EQ(mix(mixer, 2), (std::vector<std::int16_t>{0, 0}));  // below the margin: held back
  mixer.push(a, samples_to_bytes({3, 4}));
  EXPECT_EQ(mix(mixer, 3), (std::vector<std::int16_t>{1, 2, 3}));
  EXPECT_EQ(mix(mixer, 2), (std::vector<std::int16_t>{4, 0}));  // ran dry
  mixer.push(a, samples_to_bytes({5, 6}));
  EXPECT_EQ(mix(mixer, 2), (std::vector<std::int16_t>{0, 0}));  // waits for the margin again
}

// The first push carries 3 bytes: one whole sample and half of the next. The mixer must keep the
// odd byte until its other half arrives, or the four samples would come out shifted.
TEST(PcmMixer, PartialFramesWaitForTheirRest) {
  platform::PcmMixer mixer(2, 1, 100);
  int a = mixer.add_input();
  auto bytes = samples_to_bytes({-2, 7, 300, -400});
  mixer.push(a, std::span(bytes).first(3));
  mixer.push(a, std::span(bytes).subspan(3));
  EXPECT_EQ(mix(mixer, 2), (std::vector<std::int16_t>{-2, 7, 300, -400}));
}

// Six queued frames exceed the limit of 4, so only the newest 2 are kept, which is the margin. The
// mix therefore yields 5 and 6 and never 1 to 4.
TEST(PcmMixer, StreamAheadOfTheClockLosesItsOldestFrames) {
  platform::PcmMixer mixer(1, 2, 4);
  int a = mixer.add_input();
  mixer.push(a, samples_to_bytes({1, 2, 3, 4, 5, 6}));  // backlog of 6 > 4: cut back to the margin
  EXPECT_EQ(mix(mixer, 2), (std::vector<std::int16_t>{5, 6}));
}

// Removing `a` before mixing drops its queued 10, so the single frame is 5 rather than 15.
TEST(PcmMixer, RemovedStreamLeavesTheMix) {
  platform::PcmMixer mixer(1, 1, 100);
  int a = mixer.add_input();
  int b = mixer.add_input();
  mixer.push(a, samples_to_bytes({10}));
  mixer.push(b, samples_to_bytes({5}));
  mixer.remove_input(a);
  EXPECT_EQ(mix(mixer, 1), (std::vector<std::int16_t>{5}));
  EXPECT_EQ(mixer.input_count(), 1u);
}

// Samples are interleaved by channel. With two gains, even-indexed samples take the first gain and
// odd-indexed samples take the second.
TEST(ScalePcm, ScalesEachChannelByItsGainWithSaturation) {
  struct Case {
    std::vector<std::int16_t> in;
    std::vector<double> gains;
    std::vector<std::int16_t> expected;
  };
  // The third case saturates 60000 and -60000. The fourth shows a gain of 1.0 keeps both extremes.
  // The last has three samples for two channels, so the leftover 300 passes through unchanged.
  const std::vector<Case> cases{
      {{1000, -1000, 2000, -2000}, {0.5, 0.25}, {500, -250, 1000, -500}},
      {{1000, -1000}, {0.0, 0.0}, {0, 0}},
      {{30000, -30000}, {2.0, 2.0}, {32767, -32768}},
      {{-32768, 32767, 7}, {1.0}, {-32768, 32767, 7}},
      {{100, 200, 300}, {0.5, 0.5}, {50, 100, 300}},  // the partial frame is left alone
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    platform::scale_pcm(samples_to_bytes(c.in), c.gains, out);
    EXPECT_EQ(out, samples_to_bytes(c.expected));
  }
}

}  // namespace
