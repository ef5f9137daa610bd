/*
 * Opens one sound-server context on libpulse's threaded main loop and turns its asynchronous
 * callbacks into blocking calls with a time limit. open builds the loop and context, starts the
 * event thread, then waits under Lock for the context to become ready. Later callers take Lock,
 * send a request and pass its operation to await, which waits through wait_until. Callbacks handed
 * a PulseConnection or PulseSuccess only record state and call signal, which wakes the waiter
 * blocked in pa_threaded_mainloop_wait.
 */
#include "platform/audio/pulse_connection.hpp"

#include "base/text.hpp"

namespace platform {
namespace {

// Lives on the waiter's stack. The timer callback sets passed on the event thread, and the waiter
// reads it while holding the loop lock between waits.
struct Deadline {
  PulseConnection* connection;
  bool passed = false;
};

void deadline_passed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
  auto* deadline = static_cast<Deadline*>(raw);
  deadline->passed = true;
  deadline->connection->signal();
}

// Any state change wakes the waiter, which then decides whether the new state is the one it wants.
void context_changed(pa_context*, void* raw) {
  static_cast<PulseConnection*>(raw)->signal();
}

bool context_ended(pa_context* context) {
  pa_context_state_t state = pa_context_get_state(context);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// The server library's messages are translated; never trust their encoding.
std::string error_of(int code) {
  const char* text = pa_strerror(code);
  return base::sanitize_utf8(text != nullptr ? text : "");
}

}  // namespace

void PulseSuccess::callback(pa_context*, int success, void* self) {
  auto* result = static_cast<PulseSuccess*>(self);
  result->success = success;
  result->connection->signal();
}

void PulseSuccess::stream_callback(pa_stream*, int success, void* self) {
  callback(nullptr, success, self);
}

// Each early return drops the partly built connection, and its destructor copes with a null loop
// or context.
std::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::open(const char* client_name) {
  std::unique_ptr<PulseConnection> connection(new PulseConnection());
  connection->loop_ = pa_threaded_mainloop_new();
  if (connection->loop_ == nullptr) return std::unexpected(error_of(PA_ERR_INTERNAL));
  connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), client_name);
  if (connection->context_ == nullptr) return std::unexpected(error_of(PA_ERR_INTERNAL));
  pa_context_set_state_callback(connection->context_, context_changed, connection.get());
  if (pa_threaded_mainloop_start(connection->loop_) < 0) return std::unexpected(error_of(PA_ERR_INTERNAL));

  Lock lock(*connection);
  // Never start a server of our own: recording uses the one the desktop runs.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(connection->error_text());
  }
  pa_context* context = connection->context_;
  // Waits for READY or an end state, so a refused connection returns at once instead of running
  // into the time-out.
  auto waited = connection->wait_until(
      [context] { return pa_context_get_state(context) == PA_CONTEXT_READY || context_ended(context); });
  if (!waited) return std::unexpected(waited.error());
  // Reached when the context ended rather than became ready.
  if (!connection->ready()) return std::unexpected(connection->error_text());
  return connection;
}

PulseConnection::~PulseConnection() {
  // Stopping the event thread first means no callback can run while the context is torn down.
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
  if (context_ != nullptr) {
    // Cleared so that a late state change cannot signal through a pointer to this object.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

std::string PulseConnection::error_text() const {
  int code = pa_context_errno(context_);
  // A failure with no recorded error code still reads as an error rather than as success.
  return error_of(code == PA_OK ? PA_ERR_UNKNOWN : code);
}

std::expected<void, std::string> PulseConnection::wait_until(const std::function<bool()>& done,
                                                             std::chrono::milliseconds timeout) {
  // A condition that is already met returns without arming a timer.
  if (done()) return {};
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  Deadline deadline{this};
  // The deadline is absolute on the real-time clock: a 3000 ms timeout becomes now plus 3,000,000
  // µs.
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC,
      deadline_passed, &deadline);
  if (timer == nullptr) return std::unexpected(error_of(PA_ERR_INTERNAL));
  std::expected<void, std::string> result;
  while (!done()) {
    if (deadline.passed) {
      result = std::unexpected(error_of(PA_ERR_TIMEOUT));
      break;
    }
    if (context_ended(context_)) {
      result = std::unexpected(error_text());
      break;
    }
    // Releases the loop lock while blocked and takes it back before returning, so callbacks can
    // run in the meantime. It returns on any signal, so the loop rechecks every condition.
    pa_threaded_mainloop_wait(loop_);
  }
  // Freed on every path, because the timer's user data points at the stack-local deadline.
  api->time_free(timer);
  return result;
}

std::expected<void, std::string> PulseConnection::await(pa_operation* operation,
                                                        std::chrono::milliseconds timeout) {
  // A null operation means the request was never sent; the context's error says why.
  if (operation == nullptr) return std::unexpected(error_text());
  auto waited =
      wait_until([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
  // Cancelling keeps the operation's callback from running later, when its user data (often on the
  // caller's stack) may be gone.
  if (!waited) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return waited;
}

}  // namespace platform
