#pragma once
// The pool for work that blocks (a save dialog waited for, a transfer): a
// thread per task that finds none idle, up to a bound far above what a
// desktop asks for, so that one blocked task never holds up another. Threads
// that stay idle for a while end.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "base/thread.hpp"

namespace fw {

class BlockingPool {
 public:
  static constexpr std::size_t kMaxThreads = 512;
  static constexpr std::chrono::seconds kIdleEnd{10};

  explicit BlockingPool(std::size_t max_threads = kMaxThreads, std::chrono::milliseconds idle_end = kIdleEnd);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Same as join().
  ~BlockingPool();

  // Runs `task` on an idle thread, a new one, or (at the bound) the first
  // that frees. An exception that escapes the task ends that task only.
  void post(std::function<void()> task);

  // Runs every task already posted, then ends the threads. A task posted
  // meanwhile or later still runs, on a thread of its own.
  void join();

  // Threads alive now (for tests).
  std::size_t thread_count() const;

 private:
  void work(std::uint64_t id);
  void start_thread(std::function<void()> first);
  std::vector<base::JoinHandle<void>> take_finished();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::map<std::uint64_t, base::JoinHandle<void>> threads_;
  std::vector<std::uint64_t> finished_;  // threads that returned, to be joined
  std::uint64_t next_id_ = 0;
  std::size_t alive_ = 0;
  std::size_t idle_ = 0;
  bool joining_ = false;
};

}  // namespace fw
