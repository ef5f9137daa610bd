/*
 * Starts programs by name through posix_spawnp, which searches PATH and passes each argument as
 * its own argv entry without a shell. run_and_wait blocks until the child ends and turns its wait
 * status into one exit code. start_detached returns at once and leaves the waiting to a detached
 * thread.
 */
#include "platform/desktop/process_spawn.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "base/thread.hpp"

extern char** environ;

namespace platform {
namespace {

// argv borrows the strings' buffers, so program and args must stay alive until posix_spawnp
// returns. argv[0] is the program name, and a null entry ends the list.
std::expected<pid_t, std::string> spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns its error code instead of setting errno.
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  // The wait is retried when a signal interrupts it; any other failure gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell convention, so a child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::expected<int, std::string> run_and_wait(const std::string& program,
                                             const std::vector<std::string>& args) {
  auto pid = spawn(program, args);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid);
}

std::expected<void, std::string> start_detached(const std::string& program,
                                                const std::vector<std::string>& args) {
  auto pid = spawn(program, args);
  if (!pid) return std::unexpected(pid.error());
  // Reaped in the background so that no finished child lingers; should that
  // thread not start, the child is reaped when this process ends.
  if (auto reaper = base::spawn_thread("child-reaper", 0, [child = *pid] { wait_for(child); }))
    reaper->detach();
  return {};
}

}  // namespace platform
