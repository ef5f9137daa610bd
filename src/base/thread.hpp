#pragma once
// Named threads with a chosen stack size whose abnormal end (an exception that
// escaped the body) becomes an error result at join time instead of terminate().

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace base {

namespace detail {
struct ThreadShared {
  std::function<void()> body;
  std::string name;
  std::optional<std::string> failure;  // set when the body threw
};
// Starts a pthread with the given name and stack size (0: system default).
std::expected<unsigned long, std::string> start_native_thread(std::shared_ptr<ThreadShared> shared,
                                                              std::size_t stack_size);
void join_native_thread(unsigned long handle);
void detach_native_thread(unsigned long handle);
}  // namespace detail

template <class R>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, 0)),
        shared_(std::move(other.shared_)),
        result_(std::move(other.result_)) {}
  JoinHandle& operator=(JoinHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, 0);
      shared_ = std::move(other.shared_);
      result_ = std::move(other.result_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  // A handle that is dropped without join detaches its thread.
  ~JoinHandle() { reset(); }

  bool joinable() const { return handle_ != 0; }

  // Waits for the thread. The error is the text of what ended it abnormally.
  std::expected<R, std::string> join() {
    if (handle_ == 0) return std::unexpected(std::string("thread already joined or detached"));
    detail::join_native_thread(std::exchange(handle_, 0));
    if (shared_->failure) return std::unexpected(*shared_->failure);
    if constexpr (std::is_void_v<R>) {
      return {};
    } else {
      return std::move(**result_);
    }
  }

  void detach() { reset(); }

 private:
  template <class F>
  friend auto spawn_thread(std::string name, std::size_t stack_size, F&& body)
      -> std::expected<JoinHandle<std::invoke_result_t<F>>, std::string>;

  void reset() {
    if (handle_ != 0) detail::detach_native_thread(std::exchange(handle_, 0));
  }

  struct Empty {};
  using Slot = std::conditional_t<std::is_void_v<R>, Empty, std::optional<R>>;
  unsigned long handle_ = 0;
  std::shared_ptr<detail::ThreadShared> shared_;
  std::shared_ptr<Slot> result_;
};

// Starts `body` on a new thread called `name` (at most 15 bytes are visible to
// the system) with `stack_size` bytes of stack, or the default when 0.
template <class F>
auto spawn_thread(std::string name, std::size_t stack_size, F&& body)
    -> std::expected<JoinHandle<std::invoke_result_t<F>>, std::string> {
  using R = std::invoke_result_t<F>;
  JoinHandle<R> handle;
  handle.shared_ = std::make_shared<detail::ThreadShared>();
  handle.result_ = std::make_shared<typename JoinHandle<R>::Slot>();
  handle.shared_->name = std::move(name);
  if constexpr (std::is_void_v<R>) {
    handle.shared_->body = [fn = std::forward<F>(body)]() mutable { fn(); };
  } else {
    handle.shared_->body = [fn = std::forward<F>(body), slot = handle.result_]() mutable {
      slot->emplace(fn());
    };
  }
  auto started = detail::start_native_thread(handle.shared_, stack_size);
  if (!started) return std::unexpected(started.error());
  handle.handle_ = *started;
  return handle;
}

}  // namespace base
