#pragma once
// A mutex that owns its value and remembers when a holder left by an exception.
// A guard destroyed while an exception unwinds marks the mutex poisoned; later
// lock() calls still hand out the value but report the poison, so every caller
// decides what a poisoned state means for it (usually a fixed French sentence).

#include <exception>
#include <mutex>
#include <utility>

namespace base {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_),
          poisoned_(other.poisoned_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    // True when an earlier holder ended abnormally.
    bool poisoned() const { return poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class Mutex;
    explicit Guard(Mutex* owner)
        : owner_(owner),
          lock_(owner->mutex_),
          exceptions_(std::uncaught_exceptions()),
          poisoned_(owner->poisoned_) {}
    Mutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  Guard lock() { return Guard(this); }

  bool is_poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

  // Marks the mutex as if a holder had ended abnormally (tests, and callers that
  // detect a broken invariant without throwing).
  void poison() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace base
