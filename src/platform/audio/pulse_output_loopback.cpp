#include "platform/audio/pulse_output_loopback.hpp"

#include <optional>

#include "platform/audio/captured_sound_queue.hpp"
#include "platform/audio/pulse_format.hpp"
#include "platform/audio/pulse_record_stream.hpp"

namespace platform {
namespace {

// What the server side keeps for a recording thread that falls behind.
constexpr std::uint32_t kQueuedSeconds = 1;

struct MonitorLookup {
  PulseConnection* connection;
  std::optional<std::string> monitor;
  bool failed = false;
};

void on_sink(pa_context*, const pa_sink_info* sink, int eol, void* raw) {
  auto* lookup = static_cast<MonitorLookup*>(raw);
  if (eol == 0 && sink != nullptr && sink->monitor_source_name != nullptr) {
    lookup->monitor = sink->monitor_source_name;
    return;
  }
  if (eol < 0) lookup->failed = true;
  lookup->connection->signal();
}

class PulseOutputLoopback final : public LoopbackClient {
 public:
  PulseOutputLoopback(PulseConnection& connection, std::string monitor)
      : connection_(connection), monitor_(std::move(monitor)) {}

  ~PulseOutputLoopback() override {
    PulseConnection::Lock lock(connection_);
    stream_.reset();
  }

  std::expected<void, std::string> initialize(const PcmFormat& format) override {
    auto pulse_format = to_pulse_format(format);
    if (!pulse_format) return std::unexpected(pulse_format.error());
    queue_ = std::make_shared<CapturedSoundQueue>(
        format.block_align(), std::size_t{format.sample_rate} * format.block_align() * kQueuedSeconds);
    auto queue = queue_;
    PulseRecordStream::Handlers handlers{
        [queue](const std::uint8_t* data, std::size_t size) { queue->append(data, size); },
        [queue](std::size_t size) { queue->append_silence(size); },
        [queue](const std::string& error) { queue->fail(error); },
    };
    PulseConnection::Lock lock(connection_);
    auto stream = PulseRecordStream::create(connection_, *pulse_format, "Telvanor system audio", std::nullopt,
                                            std::move(handlers));
    if (!stream) return std::unexpected(stream.error());
    stream_ = std::move(*stream);
    if (auto connected = stream_->connect(monitor_, true); !connected) return connected;
    return stream_->wait_ready();
  }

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

  std::expected<void, std::string> start() override { return set_corked(false); }
  std::expected<void, std::string> stop() override { return set_corked(true); }

 private:
  std::expected<void, std::string> set_corked(bool corked) {
    PulseConnection::Lock lock(connection_);
    if (!stream_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    return stream_->set_corked(corked);
  }

  PulseConnection& connection_;
  std::string monitor_;
  std::shared_ptr<CapturedSoundQueue> queue_;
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
    if (!lookup.monitor) return std::unexpected(std::string(pa_strerror(PA_ERR_NOENTITY)));
  }
  return std::make_unique<PulseOutputLoopback>(connection, *lookup.monitor);
}

}  // namespace platform
