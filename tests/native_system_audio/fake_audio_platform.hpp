#pragma once
// A scriptable stand-in for the audio port: each set-up step can fail with a
// chosen text, the set-up can be held back, and the test feeds packets (or a
// read failure) to the capture client while the recording thread runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_platform.hpp"

namespace system_audio_test {

enum class SetupStep { kThread, kProcessLoopback, kOutputLoopback, kInitialize, kEvent, kCapture, kStart };

class FakeProcessTable final : public platform::ProcessTable {
 public:
  std::uint32_t own_id = 1000;
  std::vector<platform::ProcessEntry> entries;
  std::uint32_t current_process_id() override { return own_id; }
  std::vector<platform::ProcessEntry> snapshot() override { return entries; }
};

// Everything the fake shares between the test and the recording thread.
struct FakeAudioLog {
  std::mutex mutex;
  std::condition_variable changed;
  // Script, set by the test.
  std::optional<SetupStep> failing_step;
  std::string failure_text = "panne simulée";
  std::chrono::milliseconds setup_delay{0};
  std::expected<std::vector<platform::PlaybackSession>, std::string> sessions =
      std::vector<platform::PlaybackSession>{};
  std::optional<std::string> packet_size_failure;
  std::optional<std::string> packet_read_failure;
  // Packets waiting for the capture client, oldest first.
  std::deque<std::vector<std::uint8_t>> packets;
  // Observed.
  std::optional<std::uint32_t> excluded_target;
  bool opened_output_loopback = false;
  std::optional<platform::PcmFormat> format;
  int starts = 0;
  int stops = 0;
  int released_packets = 0;
  // Waits for the ready event begun so far, and how many had begun at the last release:
  // a wait begun after a release means that packet has reached the shared buffer.
  int waits = 0;
  int waits_at_release = 0;
  int loops_opened = 0;
  // Sound-system connections closed: the recording thread's last step before it ends.
  int systems_closed = 0;
};

class FakeAudioPlatform final : public platform::AudioPlatform {
 public:
  FakeAudioPlatform();

  std::expected<std::unique_ptr<platform::AudioSystem>, std::string> open_thread_audio() override;
  platform::ProcessTable& processes() override { return processes_; }

  FakeAudioLog& log() { return *log_; }
  FakeProcessTable& process_table() { return processes_; }

  // Queues one packet and signals the ready event.
  void push_packet(std::vector<std::uint8_t> bytes);
  // Waits (bounded) until `count` packets have been released in total and the
  // last of them has been handed over to the shared buffer.
  bool wait_released(int count, std::chrono::milliseconds bound = std::chrono::seconds(5));
  // Waits (bounded) until the stream has been stopped `count` times in total.
  bool wait_stops(int count, std::chrono::milliseconds bound = std::chrono::seconds(5));

 private:
  std::shared_ptr<FakeAudioLog> log_;
  FakeProcessTable processes_;
};

// Bytes of `frames` frames whose every sample holds its frame's number (mod 2^16).
std::vector<std::uint8_t> numbered_frames(std::uint32_t first, std::uint32_t frames, std::uint16_t channels);

}  // namespace system_audio_test
