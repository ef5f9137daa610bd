#include "base/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/thread.hpp"

namespace base {
namespace {

// The few process-wide pieces a signal needs: the write end is all that the
// signal handler touches.
int wake_write = -1;

struct Slot {
  std::mutex mutex;
  std::function<void()> handler;
  bool started = false;
};

Slot& slot() {
  static Slot instance;
  return instance;
}

extern "C" void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(wake_write, &byte, 1);
  errno = saved;
}

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

void watch(int wake_read) {
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(wake_read, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> hold(slot().mutex);
      handler = slot().handler;
    }
    if (handler) handler();
  }
}

}  // namespace

std::expected<void, std::string> on_termination(std::function<void()> handler) {
  Slot& state = slot();
  std::lock_guard<std::mutex> hold(state.mutex);
  state.handler = std::move(handler);
  if (state.started) return {};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
  ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  wake_write = ends[1];
  auto thread = spawn_thread("telvanor-signals", 0, [read_end = ends[0]] { watch(read_end); });
  if (!thread) return std::unexpected(thread.error());
  thread->detach();  // lives as long as the process
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // The first request is ours to handle; a second one ends the process.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGTERM, SIGINT}) {
    if (::sigaction(signal, &action, nullptr) != 0) return std::unexpected(system_text(errno));
  }
  state.started = true;
  return {};
}

}  // namespace base
