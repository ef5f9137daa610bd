#pragma once
// An input observer for tests: procedures are installed and events delivered
// on the thread that pumps, as the desktop's observer does; the test queues
// events and waits until they have been handled.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/input/input_hooks.hpp"

namespace telvanor::testing {

class FakeInputHooks final : public platform::InputHooks {
 public:
  ~FakeInputHooks() override { stop(); }

  // What the next installations answer.
  bool keyboard_available = true;
  bool mouse_available = true;

  bool set_keyboard_hook(platform::KeyboardHookProc proc) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++keyboard_attempts_;
    installer_thread_ = current_thread_name();
    if (!keyboard_available) return false;
    keyboard_ = std::move(proc);
    return true;
  }
  bool set_mouse_hook(platform::MouseHookProc proc) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++mouse_attempts_;
    if (!mouse_available) return false;
    mouse_ = std::move(proc);
    return true;
  }

  void pump_messages() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++pumps_;
    pumping_ = true;
    changed_.notify_all();
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      auto event = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      event();
      lock.lock();
      ++handled_;
      changed_.notify_all();
    }
    pumping_ = false;
    changed_.notify_all();
  }

  platform::HookResult call_next_hook(int code, std::uintptr_t message, const void*) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++passed_on_;
    return next_result(code, message);
  }
  // What passing an event on returns here: recognisable per event.
  static platform::HookResult next_result(int code, std::uintptr_t message) {
    return 100000 + code * 1000 + static_cast<platform::HookResult>(message);
  }

  // Delivers one event through the installed procedure on the pumping thread;
  // returns what the procedure returned (-1 when none is installed).
  platform::HookResult key(std::uintptr_t message, std::uint32_t vk_code) {
    platform::KeyboardEventRecord record;
    record.vk_code = vk_code;
    return deliver([this, message, record] { return keyboard_ ? keyboard_(0, message, &record) : -1; });
  }
  platform::HookResult button(std::uintptr_t message, std::uint16_t high_word = 0) {
    platform::MouseEventRecord record;
    record.mouse_data = static_cast<std::uint32_t>(high_word) << 16;
    return deliver([this, message, record] { return mouse_ ? mouse_(0, message, &record) : -1; });
  }

  // Waits until a thread pumps (true) or the time runs out.
  bool wait_pumping(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pumping_; });
  }
  // Ends the pump and waits for it to return.
  void stop() override {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !pumping_; });
  }

  int keyboard_attempts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return keyboard_attempts_;
  }
  int mouse_attempts() {
    std::lock_guard<std::mutex> hold(mutex_);
    return mouse_attempts_;
  }
  int pumps() {
    std::lock_guard<std::mutex> hold(mutex_);
    return pumps_;
  }
  int passed_on() {
    std::lock_guard<std::mutex> hold(mutex_);
    return passed_on_;
  }
  std::string installer_thread() {
    std::lock_guard<std::mutex> hold(mutex_);
    return installer_thread_;
  }

 private:
  static std::string current_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
  }

  platform::HookResult deliver(std::function<platform::HookResult()> call) {
    auto result = std::make_shared<platform::HookResult>(-2);
    std::unique_lock<std::mutex> lock(mutex_);
    long target = handled_ + static_cast<long>(queue_.size()) + 1;
    queue_.push_back([result, call = std::move(call)] { *result = call(); });
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return handled_ >= target || !pumping_; });
    return *result;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  platform::KeyboardHookProc keyboard_;
  platform::MouseHookProc mouse_;
  int keyboard_attempts_ = 0;
  int mouse_attempts_ = 0;
  int pumps_ = 0;
  int passed_on_ = 0;
  long handled_ = 0;
  bool pumping_ = false;
  bool stopping_ = false;
  std::string installer_thread_;
};

}  // namespace telvanor::testing
