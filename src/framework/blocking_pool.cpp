/*
 * Runs blocking tasks on a growing set of threads. post either queues a task for an idle thread
 * or, below the bound, starts a new thread whose first task it is. Each thread then serves the
 * queue until it idles out or join begins, and it leaves its id in finished_ so that a later post
 * joins it.
 */
#include "framework/blocking_pool.hpp"

#include <utility>

namespace fw {
namespace {

void run_contained(std::function<void()>& task) {
  try {
    task();
  } catch (...) {
  }
  task = nullptr;  // what it holds goes before the thread waits again
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_end)
    : max_threads_(max_threads), idle_end_(idle_end) {}

BlockingPool::~BlockingPool() {
  join();
}

void BlockingPool::post(std::function<void()> task) {
  std::vector<base::JoinHandle<void>> finished;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    finished = take_finished();
    // A task is queued when idle threads outnumber queued tasks, so one of them will be free for
    // it: with 2 idle and 1 queued it is queued, but with 1 idle and 1 queued a new thread starts.
    if (idle_ > tasks_.size() || alive_ >= max_threads_) {
      tasks_.push_back(std::move(task));
      wake_.notify_one();
    } else {
      start_thread(std::move(task));
    }
  }
  // A thread listed in finished_ still holds mutex_ until work returns, so joining it under the
  // lock could wait forever.
  for (auto& thread : finished) (void)thread.join();
}

void BlockingPool::start_thread(std::function<void()> first) {
  const std::uint64_t id = next_id_++;
  auto started = base::spawn_thread("telvanor-block", 0, [this, id, first = std::move(first)]() mutable {
    run_contained(first);
    work(id);
  });
  if (started) {
    ++alive_;
    threads_.emplace(id, std::move(*started));
    return;
  }
  // No thread to be had: the task waits for one that frees.
  tasks_.push_back(std::move(first));
  wake_.notify_one();
}

void BlockingPool::work(std::uint64_t id) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = wake_.wait_for(lock, idle_end_, [this] { return !tasks_.empty() || joining_; });
    --idle_;
    // The thread leaves when nothing is queued and either join has begun or the wait timed out; a
    // wake that finds the queue empty because another thread took the task just waits again.
    if (tasks_.empty() && (joining_ || !woken)) break;
    if (tasks_.empty()) continue;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    run_contained(task);
    lock.lock();
  }
  --alive_;
  finished_.push_back(id);
}

std::vector<base::JoinHandle<void>> BlockingPool::take_finished() {
  std::vector<base::JoinHandle<void>> taken;
  for (std::uint64_t id : finished_) {
    auto found = threads_.find(id);
    if (found == threads_.end()) continue;
    taken.push_back(std::move(found->second));
    threads_.erase(found);
  }
  finished_.clear();
  return taken;
}

void BlockingPool::join() {
  for (;;) {
    std::map<std::uint64_t, base::JoinHandle<void>> threads;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      joining_ = true;
      wake_.notify_all();
      // Taking the map empties it, so threads started while this pass joins land in a fresh map
      // that the next pass collects.
      threads = std::move(threads_);
      threads_.clear();
      finished_.clear();
      if (threads.empty()) {
        joining_ = false;
        return;
      }
    }
    // A task may post more while this waits: the loop joins those too.
    for (auto& [id, thread] : threads) (void)thread.join();
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return alive_;
}

}  // namespace fw
