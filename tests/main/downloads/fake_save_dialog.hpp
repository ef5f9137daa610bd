#pragma once
// Fakes of the ports a download uses: a save dialog that answers as the test
// says, and a main thread of the test's own that runs what is posted to it.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "main/downloads/save_prompt.hpp"
#include "platform/desktop/save_dialog.hpp"

namespace download_test {

// A thread that runs posted tasks in order, as an event loop would.
class FakeMainThread {
 public:
  FakeMainThread() : thread_([this] { loop(); }) {}
  ~FakeMainThread() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  telvanor::MainThreadPoster poster() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back(std::move(task));
      wake_.notify_all();
    };
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

class FakeSaveDialog final : public platform::SaveDialog {
 public:
  enum class Mode {
    kAnswer,  // confirms `chosen` at once (or cancels when it is empty)
    kHold,    // keeps the dialog open until the test answers it
    kDrop,    // goes away without answering
  };

  void answer_with(std::optional<std::filesystem::path> chosen) {
    std::lock_guard<std::mutex> hold(mutex_);
    mode_ = Mode::kAnswer;
    chosen_ = std::move(chosen);
  }
  void set_mode(Mode mode) {
    std::lock_guard<std::mutex> hold(mutex_);
    mode_ = mode;
  }

  void open(platform::SaveDialogRequest request, platform::SaveDialogDone done) override {
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(request);
    threads_.push_back(std::this_thread::get_id());
    opened_.notify_all();
    if (mode_ == Mode::kDrop) return;
    if (mode_ == Mode::kHold) {
      held_.push_back(std::move(done));
      return;
    }
    auto chosen = chosen_;
    lock.unlock();
    done(std::move(chosen));
  }

  // Waits until `count` dialogs have been opened.
  bool wait_for_opens(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }
  // Answers the held dialog `index` (in opening order); runs on the caller's
  // thread, which stands for the main thread.
  void answer_held(std::size_t index, std::optional<std::filesystem::path> chosen) {
    platform::SaveDialogDone done;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done = std::move(held_.at(index));
    }
    done(std::move(chosen));
  }

  std::vector<platform::SaveDialogRequest> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  Mode mode_ = Mode::kAnswer;
  std::optional<std::filesystem::path> chosen_;
  std::vector<platform::SaveDialogRequest> requests_;
  std::vector<std::thread::id> threads_;
  std::vector<platform::SaveDialogDone> held_;
};

}  // namespace download_test
