/*
 * Lists this process's threads by reading the comm file of each entry under /proc/self/task, and
 * counts or waits on the threads that bear a given name.
 */
#include "thread_names.hpp"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace system_audio_test {

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (dirent* task = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    // getline drops comm's trailing newline. An entry whose file can't be opened or read, such as
    // a thread that ended during the scan, is skipped.
    if (comm && std::getline(comm, name)) names.push_back(name);
  }
  ::closedir(tasks);
  return names;
}

long threads_named(std::string_view name) {
  auto names = thread_names();
  // Counts only exact, whole-name matches.
  return static_cast<long>(std::ranges::count(names, name));
}

bool wait_no_thread_named(std::string_view name, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // Polls every 10 ms. The deadline is checked only after a nonzero count, so a name already gone
  // at the first check returns true at once.
  while (threads_named(name) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace system_audio_test
