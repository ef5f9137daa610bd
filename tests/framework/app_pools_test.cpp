// The application's two pools start their threads with their first task, and
// their tasks still run and are waited for when the application goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/lazy_thread_pool.hpp"

namespace {

std::size_t process_threads() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// The threads there are before a test starts any. One thread is started and
// joined first, since a runtime may start a helper of its own with the
// process's first new thread (the thread sanitizer does), which is none of the
// pools'; the count is taken once that thread has left /proc.
std::size_t threads_at_start() {
  pid_t tid = 0;
  std::thread([&tid] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); }).join();
  const std::filesystem::path entry = "/proc/self/task/" + std::to_string(tid);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return process_threads();
}

// The kernel lists a thread for a moment after it has been joined, so a count
// that must fall is waited for, within a bound that only a thread left running
// exceeds.
std::size_t threads_once_settled(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t now = process_threads();
  while (now != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = process_threads();
  }
  return now;
}

std::unique_ptr<fw::App> headless_app() {
  auto built = fw::Builder().build(fw::Context{}, std::make_unique<fw::HeadlessBackend>());
  EXPECT_TRUE(built.has_value());
  return built ? std::move(*built) : nullptr;
}

TEST(LazyThreadPool, HasNoThreadBeforeItsFirstTaskAndWaitsForEveryTaskAtJoin) {
  const std::size_t before = threads_at_start();
  std::atomic<int> ran{0};
  {
    fw::LazyThreadPool pool(3);
    EXPECT_EQ(process_threads(), before);
    pool.join();  // nothing posted: nothing to wait for
    fw::LazyThreadPool used(3);
    for (int i = 0; i < 20; ++i) {
      used.post([&ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++ran;
      });
    }
    EXPECT_EQ(process_threads(), before + 3);
    used.join();
    EXPECT_EQ(ran.load(), 20);
  }
  EXPECT_EQ(threads_once_settled(before), before);
}

TEST(LazyThreadPool, TasksPostedFromTasksRunBeforeJoinReturns) {
  fw::LazyThreadPool pool(2);
  std::atomic<int> ran{0};
  pool.post([&] {
    ++ran;
    pool.post([&] { ++ran; });
  });
  pool.join();
  EXPECT_EQ(ran.load(), 2);
}

TEST(AppPools, StartNoThreadUntilTheFirstTask) {
  const std::size_t before = threads_at_start();
  std::unique_ptr<fw::App> app = headless_app();
  ASSERT_TRUE(app);
  EXPECT_EQ(process_threads(), before);

  std::atomic<int> ran{0};
  app->spawn([&ran] { ++ran; });
  const std::size_t with_tasks = process_threads();
  EXPECT_GT(with_tasks, before);
  app->spawn_blocking([&ran] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++ran;
  });
  EXPECT_GT(process_threads(), with_tasks);
  app.reset();  // waits for both tasks
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(threads_once_settled(before), before);
}

}  // namespace
