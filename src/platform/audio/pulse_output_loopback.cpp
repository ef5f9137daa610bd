/*
 * Records the monitor of the server's default sink, which is the mix of everything that sink
 * plays. open_pulse_output_loopback looks up the monitor's name once. initialize makes the queue
 * and connects one record stream to that monitor; start uncorks the stream and stop requests a
 * cork. Sound reaches the queue from the event thread only while recording_ is set, and the reader
 * takes it through the capture client and the ready event.
 */
#include "platform/audio/pulse_output_loopback.hpp"

#include <optional>

#include "platform/audio/captured_sound_queue.hpp"
#include "platform/audio/pulse_format.hpp"
#include "platform/audio/pulse_record_stream.hpp"

namespace platform {
namespace {

// What the server side keeps for a recording thread that falls behind.
constexpr std::uint32_t kQueuedSeconds = 1;

// Filled by on_sink while the opener waits; failed marks a list that ended in an error.
struct MonitorLookup {
  PulseConnection* connection;
  std::optional<std::string> monitor;
  bool failed = false;
};

void on_sink(pa_context*, const pa_sink_info* sink, int eol, void* raw) {
  auto* lookup = static_cast<MonitorLookup*>(raw);
  // A sink entry only stores the name; the waiter is woken by the final call, which has eol set.
  if (eol == 0 && sink != nullptr && sink->monitor_source_name != nullptr) {
    lookup->monitor = sink->monitor_source_name;
    return;
  }
  // A negative eol reports a failed query; a positive one ends the list normally.
  if (eol < 0) lookup->failed = true;
  lookup->connection->signal();
}

class PulseOutputLoopback final : public LoopbackClient {
 public:
  PulseOutputLoopback(PulseConnection& connection, std::string monitor)
      : connection_(connection), monitor_(std::move(monitor)) {}

  // Released with the loop locked, so the event thread cannot run a handler during teardown.
  ~PulseOutputLoopback() override {
    PulseConnection::Lock lock(connection_);
    stream_.reset();
  }

  std::expected<void, std::string> initialize(const PcmFormat& format) override {
    auto pulse_format = to_pulse_format(format);
    if (!pulse_format) return std::unexpected(pulse_format.error());
    // The queue holds one second: at 48000 Hz stereo S16, 48000 × 4 = 192000 bytes.
    queue_ = std::make_shared<CapturedSoundQueue>(
        format.block_align(), std::size_t{format.sample_rate} * format.block_align() * kQueuedSeconds);
    // The handlers run on the event thread with the loop locked, as `recording_` is set.
    PulseRecordStream::Handlers handlers{
        [this](const std::uint8_t* data, std::size_t size) {
          if (recording_) queue_->append(data, size);
        },
        [this](std::size_t size) {
          if (recording_) queue_->append_silence(size);
        },
        [this](const std::string& error) { queue_->fail(error); },
    };
    // Taken only here because the format and queue need no server, and the handlers that capture
    // this must exist before any of them can run.
    PulseConnection::Lock lock(connection_);
    auto stream = PulseRecordStream::create(connection_, *pulse_format, "Telvanor system audio", std::nullopt,
                                            std::move(handlers));
    if (!stream) return std::unexpected(stream.error());
    stream_ = std::move(*stream);
    // Waits until the stream is ready, so a monitor that cannot be recorded makes initialize fail.
    if (auto connected = stream_->connect(monitor_, true); !connected) return connected;
    return stream_->wait_ready();
  }

  // Needs initialize first; each call makes a fresh event and hands it to the queue.
  std::expected<std::shared_ptr<AudioReadyEvent>, std::string> ready_event() override {
    if (!queue_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    auto event = std::make_shared<AutoResetEvent>();
    queue_->set_event(event);
    return event;
  }

  std::expected<std::unique_ptr<AudioCaptureClient>, std::string> capture_client() override {
    if (!queue_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    return std::make_unique<QueueCaptureClient>(queue_);
  }

  std::expected<void, std::string> start() override {
    PulseConnection::Lock lock(connection_);
    if (!stream_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    auto uncorked = stream_->set_corked(false);
    // The flag is set only once the uncork succeeded, so after a failed start sound is still
    // dropped.
    if (uncorked) recording_ = true;
    return uncorked;
  }

  // Sound read after this is dropped at once; the server is not waited for,
  // since a stalled one would hold the stop (and whoever waits for it).
  std::expected<void, std::string> stop() override {
    PulseConnection::Lock lock(connection_);
    if (!stream_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    // Cleared before the cork is requested, so anything delivered until the server corks is
    // dropped.
    recording_ = false;
    return stream_->request_cork();
  }

 private:
  PulseConnection& connection_;
  std::string monitor_;
  std::shared_ptr<CapturedSoundQueue> queue_;
  bool recording_ = false;
  std::unique_ptr<PulseRecordStream> stream_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackClient>, std::string> open_pulse_output_loopback(
    PulseConnection& connection) {
  MonitorLookup lookup{&connection};
  {
    PulseConnection::Lock lock(connection);
    auto done = connection.await(
        pa_context_get_sink_info_by_name(connection.context(), "@DEFAULT_SINK@", on_sink, &lookup));
    if (!done) return std::unexpected(done.error());
    if (lookup.failed) return std::unexpected(connection.error_text());
    // No sink with a monitor name was reported.
    if (!lookup.monitor) return std::unexpected(std::string(pa_strerror(PA_ERR_NOENTITY)));
  }
  // The loop lock is released before the loopback is built; the name is copied out of the
  // stack-local lookup.
  return std::make_unique<PulseOutputLoopback>(connection, *lookup.monitor);
}

}  // namespace platform
