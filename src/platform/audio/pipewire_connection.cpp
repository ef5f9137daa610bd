/*
 * Opens a PipeWire client on a threaded loop, connects it, and checks with a sync round trip that
 * the server answers before handing the connection out. Callers lock the loop, send requests, then
 * block in wait_until, which sleeps on the loop's condition until a predicate holds. The core's
 * done and error handlers run on the loop thread, update done_seq_ or lost_, and signal to wake
 * that wait. Teardown stops the loop thread before it disconnects and destroys anything.
 */
#include "platform/audio/pipewire_connection.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::string error_text(int error) {
  // libpipewire returns negative errno codes while errno itself is positive; both give the same
  // text.
  return std::strerror(error < 0 ? -error : error);
}

pw_core_events core_events() {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  return events;
}

}  // namespace

std::expected<std::unique_ptr<PipeWireConnection>, std::string> PipeWireConnection::open(
    const char* client_name) {
  static std::once_flag initialized;
  // The library is initialised once per process, however many connections are opened.
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });
  std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection());
  connection->loop_ = pw_thread_loop_new("telvanor-pipewire", nullptr);
  if (connection->loop_ == nullptr) return std::unexpected(error_text(errno));
  connection->context_ = pw_context_new(pw_thread_loop_get_loop(connection->loop_), nullptr, 0);
  if (connection->context_ == nullptr) return std::unexpected(error_text(errno));
  if (int started = pw_thread_loop_start(connection->loop_); started < 0) {
    return std::unexpected(error_text(started));
  }
  // Connecting and adding the listener happen with the loop locked because the loop thread is
  // already running.
  Lock lock(*connection);
  connection->core_ =
      pw_context_connect(connection->context_, pw_properties_new(PW_KEY_APP_NAME, client_name, nullptr), 0);
  if (connection->core_ == nullptr) return std::unexpected(error_text(errno));
  // The event table is static because the registered listener keeps pointing at it for as long as
  // it stays registered.
  static const pw_core_events events = [] {
    pw_core_events built = core_events();
    built.done = on_done;
    built.error = on_error;
    return built;
  }();
  pw_core_add_listener(connection->core_, &connection->core_listener_, &events, connection.get());
  if (auto answered = connection->round_trip(); !answered) return std::unexpected(answered.error());
  return connection;
}

PipeWireConnection::~PipeWireConnection() {
  // The loop thread is stopped first, so that no handler runs while the rest goes.
  if (loop_ != nullptr) pw_thread_loop_stop(loop_);
  if (core_ != nullptr) {
    spa_hook_remove(&core_listener_);
    pw_core_disconnect(core_);
  }
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
}

std::expected<void, std::string> PipeWireConnection::wait_until(const std::function<bool()>& done,
                                                                std::chrono::milliseconds timeout) {
  timespec deadline{};
  // One deadline covers the whole wait, so wake-ups for unrelated events do not extend it.
  pw_thread_loop_get_time(loop_, &deadline, std::chrono::nanoseconds(timeout).count());
  while (!done()) {
    if (lost_) return std::unexpected(*lost_);
    if (pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT) {
      // The predicate is checked once more after a time-out, since it may have become true right
      // at the deadline.
      if (done()) break;
      return std::unexpected(error_text(ETIMEDOUT));
    }
  }
  return {};
}

std::expected<void, std::string> PipeWireConnection::round_trip() {
  // on_done stores this sequence number once the server has handled everything sent before the
  // sync.
  const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
  if (seq < 0) return std::unexpected(error_text(seq));
  return wait_until([&] { return done_seq_ == seq; });
}

void PipeWireConnection::on_done(void* raw, std::uint32_t id, int seq) {
  auto* self = static_cast<PipeWireConnection*>(raw);
  if (id != PW_ID_CORE) return;
  self->done_seq_ = seq;
  self->signal();
}

void PipeWireConnection::on_error(void* raw, std::uint32_t id, int, int res, const char* message) {
  auto* self = static_cast<PipeWireConnection*>(raw);
  // Errors about single objects (a link that could not be made) leave the connection up.
  if (id != PW_ID_CORE || res != -EPIPE) return;
  try {
    self->lost_ = message != nullptr && *message != '\0' ? std::string(message) : error_text(res);
    if (self->lost_handler_) self->lost_handler_(*self->lost_);
  } catch (...) {
    // Nothing may unwind into libpipewire.
  }
  self->signal();
}

}  // namespace platform
