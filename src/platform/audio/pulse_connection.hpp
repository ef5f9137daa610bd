#pragma once
// One connection to the sound server with its own event thread (libpulse's
// threaded main loop). Every call into libpulse is made with the loop locked;
// every wait is bounded so that a server that stops answering cannot hold a
// recording thread forever.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace platform {

inline constexpr std::chrono::milliseconds kPulseWait{3000};

class PulseConnection {
 public:
  // Connects and waits until the context is ready.
  static std::expected<std::unique_ptr<PulseConnection>, std::string> open(const char* client_name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  // Wakes a waiter; callbacks call it after they changed what it waits for.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  // The server's description of the context's last error.
  std::string error_text() const;
  bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

  // With the loop locked: waits until `done` is true, the context fails or the
  // time-out passes.
  std::expected<void, std::string> wait_until(const std::function<bool()>& done,
                                              std::chrono::milliseconds timeout = kPulseWait);
  // With the loop locked: waits for an operation (nullptr: it could not be
  // sent) to finish, then drops it.
  std::expected<void, std::string> await(pa_operation* operation,
                                         std::chrono::milliseconds timeout = kPulseWait);

 private:
  PulseConnection() = default;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Callbacks of libpulse calls that only say whether they succeeded.
struct PulseSuccess {
  PulseConnection* connection = nullptr;
  int success = 0;
  static void callback(pa_context*, int success, void* self);
  static void stream_callback(pa_stream*, int success, void* self);
};

}  // namespace platform
