/*
 * Provides the audio platform on top of a PulseAudio-protocol connection. open_thread_audio opens
 * the connection and asks the server for its name to tell whether PipeWire serves it, and that
 * answer then picks which exclusion loopback is opened later. default_output_sessions makes two
 * queries in order under the connection lock: the first finds the default sink's index, the second
 * lists the sink inputs and keeps those on that sink. Each libpulse callback fills a struct that
 * the caller owns and signals the connection when its query ends, which lets await return.
 */
#include "platform/audio/pulse_audio_platform.hpp"

#include <optional>
#include <vector>

#include "base/text.hpp"
#include "platform/audio/pipewire_exclusion_loopback.hpp"
#include "platform/audio/proc_process_table.hpp"
#include "platform/audio/pulse_connection.hpp"
#include "platform/audio/pulse_exclusion_loopback.hpp"
#include "platform/audio/pulse_output_loopback.hpp"

namespace platform {
namespace {

constexpr const char* kClientName = "Telvanor";

// Shared by both callbacks of one listing: default_sink is set by the first query and then used as
// the filter in the second; failed records a negative end-of-list or a caught exception.
struct SessionListing {
  PulseConnection* connection;
  std::optional<std::uint32_t> default_sink;
  std::vector<PlaybackSession> sessions;
  bool failed = false;
};

// libpulse calls once per item with eol 0, then once more with eol positive at the end or negative
// on error; only that last call signals the waiting thread.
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
  // A corked stream counts as inactive. The process id starts as a "no entity" error and is
  // replaced only when the stream carries the property.
  PlaybackSession session{input.corked != 0 ? PlaybackSessionState::kInactive : PlaybackSessionState::kActive,
                          std::unexpected(std::string(pa_strerror(PA_ERR_NOENTITY)))};
  const char* value =
      input.proplist ? pa_proplist_gets(input.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (value == nullptr) return session;
  auto id = base::parse_u64(value);
  // A value that is not a number, or one above 32 bits, gives an "invalid" error in place of an
  // id.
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

struct ServerLookup {
  PulseConnection* connection;
  std::string name;
};

void on_server_info(pa_context*, const pa_server_info* info, void* raw) {
  auto* lookup = static_cast<ServerLookup*>(raw);
  try {
    if (info != nullptr && info->server_name != nullptr) lookup->name = info->server_name;
  } catch (...) {
    // Nothing may unwind into libpulse; the server is taken as PulseAudio's own.
  }
  lookup->connection->signal();
}

// pipewire-pulse names itself "PulseAudio (on PipeWire x.y.z)".
std::expected<bool, std::string> served_by_pipewire(PulseConnection& connection) {
  ServerLookup lookup{&connection, {}};
  PulseConnection::Lock lock(connection);
  // When the server gives no name, the name stays empty and the result is false.
  auto done = connection.await(pa_context_get_server_info(connection.context(), on_server_info, &lookup));
  if (!done) return std::unexpected(done.error());
  return lookup.name.find("PipeWire") != std::string::npos;
}

class PulseAudioSystem final : public AudioSystem {
 public:
  PulseAudioSystem(std::unique_ptr<PulseConnection> connection, bool pipewire)
      : connection_(std::move(connection)), pipewire_(pipewire) {}

  std::expected<std::vector<PlaybackSession>, std::string> default_output_sessions() override {
    SessionListing listing{connection_.get()};
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->context();
    auto sink = connection_->await(
        pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", on_default_sink, &listing));
    if (!sink) return std::unexpected(sink.error());
    // The query can finish without delivering any sink, so an unset index is reported as an error
    // instead of filtering against nothing.
    if (listing.failed || !listing.default_sink) return std::unexpected(connection_->error_text());
    auto inputs = connection_->await(pa_context_get_sink_input_info_list(context, on_sink_input, &listing));
    if (!inputs) return std::unexpected(inputs.error());
    if (listing.failed) return std::unexpected(connection_->error_text());
    // The sessions are moved out; the listing is not used afterwards.
    return std::move(listing.sessions);
  }

  std::expected<std::unique_ptr<LoopbackClient>, std::string> open_process_loopback_excluding(
      std::uint32_t target) override {
    // PipeWire mixes the other streams in its own graph; the PulseAudio daemon
    // can only hand them out one by one.
    if (pipewire_) return open_pipewire_exclusion_loopback(target);
    return open_pulse_exclusion_loopback(*connection_, target);
  }

  std::expected<std::unique_ptr<LoopbackClient>, std::string> open_default_output_loopback() override {
    return open_pulse_output_loopback(*connection_);
  }

 private:
  std::unique_ptr<PulseConnection> connection_;
  // Set once when the system is opened; it decides the exclusion loopback's backend for the
  // system's whole life.
  const bool pipewire_;
};

class PulseAudioPlatform final : public AudioPlatform {
 public:
  std::expected<std::unique_ptr<AudioSystem>, std::string> open_thread_audio() override {
    // The connection is owned by the system built below; a failed open or a failed server-name
    // query returns its error text, and no system is made.
    auto connection = PulseConnection::open(kClientName);
    if (!connection) return std::unexpected(connection.error());
    auto pipewire = served_by_pipewire(**connection);
    if (!pipewire) return std::unexpected(pipewire.error());
    return std::make_unique<PulseAudioSystem>(std::move(*connection), *pipewire);
  }

  // Every caller gets the same table, which lives as long as the platform.
  ProcessTable& processes() override { return processes_; }

 private:
  ProcProcessTable processes_;
};

}  // namespace

std::shared_ptr<AudioPlatform> make_pulse_audio_platform() {
  return std::make_shared<PulseAudioPlatform>();
}

}  // namespace platform
