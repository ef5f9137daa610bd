#pragma once
// A record stream of the sound server that hands what it reads to callbacks on
// the event thread. Created, connected and destroyed with the loop locked.

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/pulse_connection.hpp"
#include "platform/audio/pulse_format.hpp"

namespace platform {

class PulseRecordStream {
 public:
  struct Handlers {
    std::function<void(const std::uint8_t* data, std::size_t size)> data;
    std::function<void(std::size_t size)> silence;  // a hole in the stream
    std::function<void(const std::string& error)> ended;
  };

  // `sink_input`: record only that playback stream (through the monitor of its sink).
  static std::expected<std::unique_ptr<PulseRecordStream>, std::string> create(
      PulseConnection& connection, const PulseFormat& format, const char* name,
      std::optional<std::uint32_t> sink_input, Handlers handlers);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // Starts recording from `source` (a name, or an index in decimal); empty: the
  // server's choice, which for a single playback stream is the monitor of its output.
  std::expected<void, std::string> connect(const std::string& source, bool corked);
  // Waits until the stream records, or fails.
  std::expected<void, std::string> wait_ready();
  std::expected<void, std::string> set_corked(bool corked);
  // Asks the server to pause the stream without waiting for its answer, so
  // that a stalled server cannot hold the caller.
  std::expected<void, std::string> request_cork();
  bool ended() const;

 private:
  PulseRecordStream(PulseConnection& connection, Handlers handlers)
      : connection_(connection), handlers_(std::move(handlers)) {}
  static void on_read(pa_stream* stream, std::size_t, void* self);
  static void on_state(pa_stream* stream, void* self);

  PulseConnection& connection_;
  Handlers handlers_;
  pa_stream* stream_ = nullptr;
  pa_buffer_attr attributes_{};
};

}  // namespace platform
