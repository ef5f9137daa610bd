#pragma once
// A slot that holds one shared value, filled at most once and never emptied;
// reading it is one atomic load, so a hot path can look at it freely.

#include <atomic>
#include <memory>
#include <mutex>

namespace base {

template <class T>
class OnceSlot {
 public:
  OnceSlot() = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;
  ~OnceSlot() { delete filled_.load(std::memory_order_acquire); }

  // The value, or null while the slot is empty.
  std::shared_ptr<T> get() const {
    const std::shared_ptr<T>* held = filled_.load(std::memory_order_acquire);
    return held != nullptr ? *held : nullptr;
  }

  // A raw look at the value (null while empty), without touching its count.
  T* peek() const {
    const std::shared_ptr<T>* held = filled_.load(std::memory_order_acquire);
    return held != nullptr ? held->get() : nullptr;
  }

  // Fills the slot with `make()` unless it is filled; the value it then holds.
  template <class Make>
  std::shared_ptr<T> get_or_fill(Make make) {
    if (auto held = get()) return held;
    std::lock_guard<std::mutex> hold(fill_mutex_);
    if (auto held = get()) return held;
    auto* made = new std::shared_ptr<T>(make());
    filled_.store(made, std::memory_order_release);
    return *made;
  }

 private:
  std::atomic<const std::shared_ptr<T>*> filled_{nullptr};
  std::mutex fill_mutex_;
};

}  // namespace base
