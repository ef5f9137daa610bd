#pragma once
// One connection to a PipeWire server with its own event thread (a threaded
// loop). Every call into libpipewire is made with the loop locked; every wait
// is bounded so that a stalled server cannot hold a recording thread.

#include <pipewire/pipewire.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

inline constexpr std::chrono::milliseconds kPipeWireWait{3000};

class PipeWireConnection {
 public:
  static std::expected<std::unique_ptr<PipeWireConnection>, std::string> open(const char* client_name);
  ~PipeWireConnection();
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  class Lock {
   public:
    explicit Lock(PipeWireConnection& connection) : loop_(connection.loop_) { pw_thread_loop_lock(loop_); }
    ~Lock() { pw_thread_loop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pw_thread_loop* loop_;
  };

  pw_core* core() const { return core_; }
  pw_loop* loop() const { return pw_thread_loop_get_loop(loop_); }
  // Wakes a waiter; handlers call it after they changed what it waits for.
  void signal() { pw_thread_loop_signal(loop_, false); }
  // The error that ended the connection, once it has ended.
  const std::optional<std::string>& lost() const { return lost_; }

  // With the loop locked: waits until `done` is true, the connection is lost
  // or the time-out passes.
  std::expected<void, std::string> wait_until(const std::function<bool()>& done,
                                              std::chrono::milliseconds timeout = kPipeWireWait);
  // With the loop locked: waits until the server has handled everything sent
  // before, and this client every event the server sent before its answer.
  std::expected<void, std::string> round_trip();

  // Called on the loop when the connection is lost, with the error.
  void on_lost(std::function<void(const std::string&)> handler) { lost_handler_ = std::move(handler); }

 private:
  PipeWireConnection() = default;
  static void on_done(void* self, std::uint32_t id, int seq);
  static void on_error(void* self, std::uint32_t id, int seq, int res, const char* message);

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  int done_seq_ = -1;
  std::optional<std::string> lost_;
  std::function<void(const std::string&)> lost_handler_;
};

}  // namespace platform
