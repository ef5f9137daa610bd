// The blocking pool: a task that blocks never holds up another, idle threads
// end, and joining runs everything posted.

#include "framework/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fw {
namespace {

using std::chrono::milliseconds;

// A gate that blocked tasks wait at until the test opens it.
class Gate {
 public:
  // Counts itself and notifies before sleeping, so wait_for_waiters can see how many tasks are
  // blocked at once.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool wait_for_waiters(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up after 20 s and returns false, so a pool that never starts enough threads fails the
    // test instead of hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(BlockingPool, EveryBlockedTaskGetsAThreadOfItsOwn) {
  BlockingPool pool;
  Gate gate;
  constexpr int kTasks = 40;
  for (int i = 0; i < kTasks; ++i) pool.post([&] { gate.wait(); });
  EXPECT_TRUE(gate.wait_for_waiters(kTasks));
  // All 40 tasks are blocked at the same moment, so each must hold a thread of its own; none sits
  // queued behind another.
  EXPECT_EQ(pool.thread_count(), static_cast<std::size_t>(kTasks));
  gate.open();
  // The gate outlives no task: every one has passed it before the test ends.
  pool.join();
}

TEST(BlockingPool, AtItsBoundTasksWaitForAThreadThatFrees) {
  BlockingPool pool(2);
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i)
    pool.post([&] {
      gate.wait();
      ++ran;
    });
  // With a bound of 2, only two tasks reach the gate; the other three wait for a thread that frees
  // once the gate opens.
  EXPECT_TRUE(gate.wait_for_waiters(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  gate.open();
  pool.join();
  EXPECT_EQ(ran.load(), 5);
}

TEST(BlockingPool, IdleThreadsEndAndTheNextTaskStartsOne) {
  // A 50 ms idle limit lets every thread end soon after the four tasks finish.
  BlockingPool pool(BlockingPool::kMaxThreads, milliseconds(50));
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) pool.post([&] { ++ran; });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(pool.thread_count(), 0u);
  // The pool has no thread left at this point, so this task must start a new one.
  pool.post([&] { ++ran; });
  pool.join();
  EXPECT_EQ(ran.load(), 5);
}

TEST(BlockingPool, JoinRunsWhatTasksPostWhileItWaits) {
  std::atomic<int> ran{0};
  {
    BlockingPool pool;
    pool.post([&] {
      std::this_thread::sleep_for(milliseconds(50));
      pool.post([&] { ++ran; });
      ++ran;
    });
  }
  // The destructor joined, and that join also ran the task posted from inside the first task 50 ms
  // after it began.
  EXPECT_EQ(ran.load(), 2);
}

TEST(BlockingPool, AnEscapingExceptionEndsOnlyItsTask) {
  BlockingPool pool(1);
  std::atomic<int> ran{0};
  // With a single thread, the second task still runs after the first throws, so the exception ends
  // only its own task and not the pool.
  pool.post([] { throw std::runtime_error("raté"); });
  pool.post([&] { ++ran; });
  pool.join();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace fw
