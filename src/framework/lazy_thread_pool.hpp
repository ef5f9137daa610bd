#pragma once
// A Boost.Asio thread pool whose threads start with the first task: most runs
// of the program never need the asynchronous runtime or its blocking pool, and
// a pool made at start-up would hold its threads from the first frame on.

#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace fw {

class LazyThreadPool {
 public:
  explicit LazyThreadPool(std::size_t threads) : threads_(threads) {}
  ~LazyThreadPool() { join(); }
  LazyThreadPool(const LazyThreadPool&) = delete;
  LazyThreadPool& operator=(const LazyThreadPool&) = delete;

  // Queues `task`, starting the pool's threads the first time. Any thread.
  void post(std::function<void()> task);
  // Waits for the queued tasks and the threads; nothing to wait for when no
  // task was ever posted.
  void join();

 private:
  const std::size_t threads_;
  std::mutex mutex_;
  std::optional<boost::asio::thread_pool> pool_;
};

}  // namespace fw
