#pragma once
// The sound system as the system-audio recorder uses it: a per-thread
// connection, the playback sessions of the default output, two kinds of
// loopback recording (the whole mix, or the mix without one process tree) and
// the packet-by-packet capture interface of a started loopback.
// Every failure carries the platform's own description of the error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/process_table.hpp"

namespace platform {

// Interleaved signed 16-bit little-endian PCM; the sound server converts to it.
struct PcmFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t block_align() const { return std::uint32_t{channels} * 2u; }
};

// Signalled (auto-reset) when captured sound is ready.
class AudioReadyEvent {
 public:
  virtual ~AudioReadyEvent() = default;
  // True when signalled, false after the time-out.
  virtual bool wait_for(std::chrono::milliseconds timeout) = 0;
};

struct AudioPacket {
  const std::uint8_t* data = nullptr;  // frames × block align bytes, valid until released
  std::uint32_t frames = 0;
};

class AudioCaptureClient {
 public:
  virtual ~AudioCaptureClient() = default;
  // Frames in the next packet; 0 when none is waiting.
  virtual std::expected<std::uint32_t, std::string> next_packet_frames() = 0;
  // Hands out the next packet; it stays valid until release_packet.
  virtual std::expected<AudioPacket, std::string> read_packet() = 0;
  virtual std::expected<void, std::string> release_packet(std::uint32_t frames) = 0;
};

// One loopback recording, set up in this order: initialize, ready event,
// capture client, start.
class LoopbackClient {
 public:
  virtual ~LoopbackClient() = default;
  virtual std::expected<void, std::string> initialize(const PcmFormat& format) = 0;
  virtual std::expected<std::shared_ptr<AudioReadyEvent>, std::string> ready_event() = 0;
  virtual std::expected<std::unique_ptr<AudioCaptureClient>, std::string> capture_client() = 0;
  virtual std::expected<void, std::string> start() = 0;
  virtual std::expected<void, std::string> stop() = 0;
};

enum class PlaybackSessionState { kInactive, kActive, kExpired };

// A playback session of the default output; either field may be unreadable.
struct PlaybackSession {
  std::expected<PlaybackSessionState, std::string> state;
  std::expected<std::uint32_t, std::string> process_id;
};

// The sound system as reached from one recording thread; its loopback clients
// must not outlive it.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // The sessions of the default output, in the sound system's order.
  virtual std::expected<std::vector<PlaybackSession>, std::string> default_output_sessions() = 0;
  // Records everything that plays except the process `target` and its descendants.
  virtual std::expected<std::unique_ptr<LoopbackClient>, std::string> open_process_loopback_excluding(
      std::uint32_t target) = 0;
  // Records the whole mix of the default output.
  virtual std::expected<std::unique_ptr<LoopbackClient>, std::string> open_default_output_loopback() = 0;
};

class AudioPlatform {
 public:
  virtual ~AudioPlatform() = default;
  // Sets up the calling thread's use of the sound system.
  virtual std::expected<std::unique_ptr<AudioSystem>, std::string> open_thread_audio() = 0;
  virtual ProcessTable& processes() = 0;
};

}  // namespace platform
