#pragma once
// Sound handed from the sound server's callbacks to the recording thread. The
// server side appends bytes; the recording thread takes everything that forms
// whole frames as one packet. Bounded: when the reader falls behind, the
// oldest frames go first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_platform.hpp"
#include "platform/audio/auto_reset_event.hpp"

namespace platform {

class CapturedSoundQueue {
 public:
  CapturedSoundQueue(std::uint32_t block_align, std::size_t max_bytes);

  void set_event(std::shared_ptr<AutoResetEvent> event);
  void append(const std::uint8_t* data, std::size_t size);
  void append_silence(std::size_t size);
  // Drops what is pending.
  void clear();
  // Ends the recording: every later read reports `error`.
  void fail(std::string error);

  std::expected<std::uint32_t, std::string> next_packet_frames();
  std::expected<AudioPacket, std::string> read_packet();
  std::expected<void, std::string> release_packet(std::uint32_t frames);

 private:
  void appended_locked();

  const std::uint32_t block_align_;
  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::vector<std::uint8_t> pending_;  // whole frames, then at most one partial frame
  std::vector<std::uint8_t> held_;     // the packet handed out and not yet released
  std::optional<std::string> error_;
  std::shared_ptr<AutoResetEvent> event_;
};

// The capture client over a queue.
class QueueCaptureClient final : public AudioCaptureClient {
 public:
  explicit QueueCaptureClient(std::shared_ptr<CapturedSoundQueue> queue) : queue_(std::move(queue)) {}
  std::expected<std::uint32_t, std::string> next_packet_frames() override {
    return queue_->next_packet_frames();
  }
  std::expected<AudioPacket, std::string> read_packet() override { return queue_->read_packet(); }
  std::expected<void, std::string> release_packet(std::uint32_t frames) override {
    return queue_->release_packet(frames);
  }

 private:
  std::shared_ptr<CapturedSoundQueue> queue_;
};

}  // namespace platform
