#include "framework/lazy_thread_pool.hpp"

#include <boost/asio/post.hpp>

namespace fw {

void LazyThreadPool::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!pool_) pool_.emplace(threads_);
  boost::asio::post(*pool_, std::move(task));
}

void LazyThreadPool::join() {
  boost::asio::thread_pool* pool = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (pool_) pool = &*pool_;
  }
  // Outside the lock: a running task may still queue another one.
  if (pool != nullptr) pool->join();
}

}  // namespace fw
