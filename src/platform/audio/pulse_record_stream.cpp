/*
 * Wraps one libpulse record stream whose reads reach handlers on the event thread. create builds
 * the object first and then the stream, optionally aimed at one sink input's monitor, and hooks
 * both callbacks to the object's address. connect starts recording and wait_ready blocks on the
 * connection until on_state signals a settled state. on_read passes each fragment to the data or
 * silence handler. The destructor unhooks the callbacks before disconnecting.
 */
#include "platform/audio/pulse_record_stream.hpp"

#include <chrono>

namespace platform {
namespace {

// Small fragments keep the delay between the server and the recording short.
constexpr std::chrono::milliseconds kFragment{10};

}  // namespace

std::expected<std::unique_ptr<PulseRecordStream>, std::string> PulseRecordStream::create(
    PulseConnection& connection, const PulseFormat& format, const char* name,
    std::optional<std::uint32_t> sink_input, Handlers handlers) {
  // The object exists before the stream so that the callbacks can carry its address; on a later
  // failure the unique_ptr drops it, and the destructor releases any stream already made.
  std::unique_ptr<PulseRecordStream> self(new PulseRecordStream(connection, std::move(handlers)));
  self->stream_ = pa_stream_new(connection.context(), name, &format.spec, &format.map);
  if (self->stream_ == nullptr) return std::unexpected(connection.error_text());
  if (sink_input && pa_stream_set_monitor_stream(self->stream_, *sink_input) < 0) {
    return std::unexpected(connection.error_text());
  }
  // The attributes are kept in the object because connect passes their address to
  // pa_stream_connect_record later; with PA_STREAM_ADJUST_LATENCY the fragment size steers the
  // server's buffering.
  self->attributes_ = record_buffer_attributes(format.spec, kFragment);
  pa_stream_set_read_callback(self->stream_, on_read, self.get());
  pa_stream_set_state_callback(self->stream_, on_state, self.get());
  return self;
}

PulseRecordStream::~PulseRecordStream() {
  if (stream_ == nullptr) return;
  // Callbacks are cleared first so that nothing fired during the disconnect reaches an object
  // being destroyed.
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  if (pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

std::expected<void, std::string> PulseRecordStream::connect(const std::string& source, bool corked) {
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                              (corked ? PA_STREAM_START_CORKED : 0));
  const char* device = source.empty() ? nullptr : source.c_str();
  if (pa_stream_connect_record(stream_, device, &attributes_, flags) < 0) {
    return std::unexpected(connection_.error_text());
  }
  return {};
}

std::expected<void, std::string> PulseRecordStream::wait_ready() {
  pa_stream* stream = stream_;
  // on_state signals the connection on every state change, which lets this predicate see READY as
  // well as FAILED or TERMINATED.
  auto waited = connection_.wait_until([stream] {
    pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
  });
  if (!waited) return waited;
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(connection_.error_text());
  return {};
}

std::expected<void, std::string> PulseRecordStream::set_corked(bool corked) {
  PulseSuccess result{&connection_};
  auto done =
      connection_.await(pa_stream_cork(stream_, corked ? 1 : 0, PulseSuccess::stream_callback, &result));
  if (!done) return done;
  if (result.success == 0) return std::unexpected(connection_.error_text());
  return {};
}

std::expected<void, std::string> PulseRecordStream::request_cork() {
  pa_operation* operation = pa_stream_cork(stream_, 1, nullptr, nullptr);
  if (operation == nullptr) return std::unexpected(connection_.error_text());
  // Only the reference to the operation is dropped; the cork request has already been sent, and
  // its answer is never read.
  pa_operation_unref(operation);
  return {};
}

bool PulseRecordStream::ended() const {
  pa_stream_state_t state = pa_stream_get_state(stream_);
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

void PulseRecordStream::on_read(pa_stream* stream, std::size_t, void* raw) {
  auto* self = static_cast<PulseRecordStream*>(raw);
  try {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t size = 0;
      // A failed or empty peek ends this round, and any data still readable waits for the next
      // read callback.
      if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
      // A null pointer with a nonzero size marks a hole, which is reported as that many bytes of
      // silence.
      if (data != nullptr) {
        self->handlers_.data(static_cast<const std::uint8_t*>(data), size);
      } else {
        self->handlers_.silence(size);
      }
      // Each peeked fragment, data or hole, is dropped before the next peek can move on.
      pa_stream_drop(stream);
    }
  } catch (...) {
    // Nothing may unwind into libpulse; the sound of this call is lost.
  }
}

void PulseRecordStream::on_state(pa_stream* stream, void* raw) {
  auto* self = static_cast<PulseRecordStream*>(raw);
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
    try {
      if (self->handlers_.ended) self->handlers_.ended(self->connection_.error_text());
    } catch (...) {
    }
  }
  self->connection_.signal();
}

}  // namespace platform
