#include "platform/audio/pulse_audio_platform.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "platform/audio/proc_process_table.hpp"
#include "platform/audio/pulse_connection.hpp"
#include "platform/audio/pulse_exclusion_loopback.hpp"
#include "platform/audio/pulse_output_loopback.hpp"

namespace platform {
namespace {

constexpr const char* kClientName = "Telvanor";

struct SessionListing {
  PulseConnection* connection;
  std::optional<std::uint32_t> default_sink;
  std::vector<PlaybackSession> sessions;
  bool failed = false;
};

void on_default_sink(pa_context*, const pa_sink_info* sink, int eol, void* raw) {
  auto* listing = static_cast<SessionListing*>(raw);
  if (eol == 0 && sink != nullptr) {
    listing->default_sink = sink->index;
    return;
  }
  if (eol < 0) listing->failed = true;
  listing->connection->signal();
}

PlaybackSession session_of(const pa_sink_input_info& input) {
  PlaybackSession session{input.corked != 0 ? PlaybackSessionState::inactive : PlaybackSessionState::active,
                          std::unexpected(std::string(pa_strerror(PA_ERR_NOENTITY)))};
  const char* value =
      input.proplist ? pa_proplist_gets(input.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (value == nullptr) return session;
  auto id = base::parse_u64(value);
  if (!id || *id > UINT32_MAX) {
    session.process_id = std::unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
  } else {
    session.process_id = static_cast<std::uint32_t>(*id);
  }
  return session;
}

void on_sink_input(pa_context*, const pa_sink_input_info* input, int eol, void* raw) {
  auto* listing = static_cast<SessionListing*>(raw);
  if (eol == 0 && input != nullptr) {
    try {
      if (input->sink == listing->default_sink) listing->sessions.push_back(session_of(*input));
    } catch (...) {
      listing->failed = true;  // nothing may unwind into libpulse
    }
    return;
  }
  if (eol < 0) listing->failed = true;
  listing->connection->signal();
}

class PulseAudioSystem final : public AudioSystem {
 public:
  explicit PulseAudioSystem(std::unique_ptr<PulseConnection> connection)
      : connection_(std::move(connection)) {}

  std::expected<std::vector<PlaybackSession>, std::string> default_output_sessions() override {
    SessionListing listing{connection_.get()};
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->context();
    auto sink = connection_->await(
        pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", on_default_sink, &listing));
    if (!sink) return std::unexpected(sink.error());
    if (listing.failed || !listing.default_sink) return std::unexpected(connection_->error_text());
    auto inputs = connection_->await(pa_context_get_sink_input_info_list(context, on_sink_input, &listing));
    if (!inputs) return std::unexpected(inputs.error());
    if (listing.failed) return std::unexpected(connection_->error_text());
    return std::move(listing.sessions);
  }

  std::expected<std::unique_ptr<LoopbackClient>, std::string> open_process_loopback_excluding(
      std::uint32_t target) override {
    return open_pulse_exclusion_loopback(*connection_, target);
  }

  std::expected<std::unique_ptr<LoopbackClient>, std::string> open_default_output_loopback() override {
    return open_pulse_output_loopback(*connection_);
  }

 private:
  std::unique_ptr<PulseConnection> connection_;
};

class PulseAudioPlatform final : public AudioPlatform {
 public:
  std::expected<std::unique_ptr<AudioSystem>, std::string> open_thread_audio() override {
    auto connection = PulseConnection::open(kClientName);
    if (!connection) return std::unexpected(connection.error());
    return std::make_unique<PulseAudioSystem>(std::move(*connection));
  }

  ProcessTable& processes() override { return processes_; }

 private:
  ProcProcessTable processes_;
};

}  // namespace

std::shared_ptr<AudioPlatform> make_pulse_audio_platform() {
  return std::make_shared<PulseAudioPlatform>();
}

}  // namespace platform
