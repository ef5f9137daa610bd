/*
 * Runs an X11InputHooks on the given display with a keyboard and a mouse procedure that append
 * what they receive to shared lists, and pumps its messages on a separate thread. Both procedures
 * write under one mutex and notify one condition variable. wait_for and wait_for_keys block on
 * that for up to ten seconds and return a copy of whatever has arrived by then. The destructor
 * stops the hooks before joining the pump thread.
 */
#pragma once
// The X11 observer pumping on a thread of its own, recording what it hands to
// the two procedures.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/x11_input_hooks.hpp"

namespace telvanor::testing {

struct Seen {
  std::uintptr_t message;
  std::uint32_t code;  // virtual key, or the mouse record's high word
  bool operator==(const Seen&) const = default;
};
struct KeySeen {
  std::uint8_t keycode;
  std::uintptr_t message;
  std::uint32_t vk;
};

inline std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << "{" << seen.message << ", " << seen.code << "}";
}

class RecordingObserver {
 public:
  explicit RecordingObserver(const std::string& display)
      : hooks_(std::make_unique<platform::x11::X11InputHooks>(display)) {
    keyboard_ok_ = hooks_->set_keyboard_hook(
        [this](int code, std::uintptr_t message, const platform::KeyboardEventRecord* event) {
          // The record's scan_code is narrowed to eight bits to serve as the X key code kept in
          // KeySeen.
          record(code, {message, event->vk_code},
                 KeySeen{static_cast<std::uint8_t>(event->scan_code), message, event->vk_code});
          return platform::HookResult{0};
        });
    mouse_ok_ = hooks_->set_mouse_hook(
        [this](int code, std::uintptr_t message, const platform::MouseEventRecord* event) {
          // Only the high 16 bits of mouse_data are kept. For example, a wheel notch stored as 120
          // << 16 is recorded with code 120.
          record(code, {message, event->mouse_data >> 16});
          return platform::HookResult{0};
        });
    // The pump starts if either hook was installed, while installed() reports true only when both
    // were.
    if (keyboard_ok_ || mouse_ok_) {
      pump_ = std::thread([this] {
        hooks_->pump_messages();
        // This is set only after pump_messages returns, so pump_ended() shows whether the pump
        // loop has finished.
        pump_ended_ = true;
      });
    }
  }
  ~RecordingObserver() {
    // stop() comes first so the pump loop can end before join waits on it. If no hook was
    // installed, no thread was started and joinable() is false.
    hooks_->stop();
    if (pump_.joinable()) pump_.join();
  }

  bool installed() const { return keyboard_ok_ && mouse_ok_; }
  std::vector<Seen> wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // After the ten-second timeout the current list is returned even if it is shorter than count,
    // so callers must check the contents.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> hold(mutex_);
    return seen_;
  }
  // Every key event with the X key code it came from.
  std::vector<KeySeen> keys() {
    std::lock_guard<std::mutex> hold(mutex_);
    return keys_;
  }
  std::vector<KeySeen> wait_for_keys(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return keys_.size() >= count; });
    return keys_;
  }
  bool negative_code_seen() const { return negative_code_.load(); }
  bool pump_ended() const { return pump_ended_.load(); }

 private:
  void record(int code, Seen seen, std::optional<KeySeen> key = std::nullopt) {
    // This flag is atomic and set outside the mutex. Once any procedure gets a negative code, it
    // stays true.
    if (code < 0) negative_code_ = true;
    std::lock_guard<std::mutex> hold(mutex_);
    seen_.push_back(seen);
    if (key) keys_.push_back(*key);
    // notify_all wakes both kinds of waiter; each one rechecks its own size predicate.
    changed_.notify_all();
  }

  std::unique_ptr<platform::x11::X11InputHooks> hooks_;
  bool keyboard_ok_ = false;
  bool mouse_ok_ = false;
  std::thread pump_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<KeySeen> keys_;
  std::atomic<bool> negative_code_{false};
  std::atomic<bool> pump_ended_{false};
};

}  // namespace telvanor::testing
