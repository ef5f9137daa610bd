#include "main/downloads/save_prompt.hpp"

#include <algorithm>
#include <condition_variable>

namespace telvanor {

// One pending answer; the first settlement wins.
struct SavePrompt::Wait {
  std::mutex mutex;
  std::condition_variable settled_cv;
  bool settled = false;
  std::optional<std::filesystem::path> chosen;

  void settle(std::optional<std::filesystem::path> path) {
    std::lock_guard<std::mutex> hold(mutex);
    if (settled) return;
    settled = true;
    chosen = std::move(path);
    settled_cv.notify_all();
  }
};

namespace {

// The dialog's answer channel. When every copy of the callback is gone
// without an answer (the task was dropped, the dialog destroyed unanswered),
// the wait settles as a cancel instead of blocking for ever.
template <class Wait>
class AnswerOnce {
 public:
  explicit AnswerOnce(std::shared_ptr<Wait> wait) : wait_(std::move(wait)) {}
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;
  ~AnswerOnce() { wait_->settle(std::nullopt); }
  void operator()(std::optional<std::filesystem::path> chosen) const { wait_->settle(std::move(chosen)); }

 private:
  std::shared_ptr<Wait> wait_;
};

}  // namespace

std::optional<std::filesystem::path> SavePrompt::ask(const MainThreadPoster& post,
                                                     platform::SaveDialogRequest request) {
  auto wait = std::make_shared<Wait>();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return std::nullopt;
    waits_.push_back(wait);
  }
  {
    auto answer = std::make_shared<AnswerOnce<Wait>>(wait);
    post([dialog = &dialog_, request = std::move(request), answer = std::move(answer)]() mutable {
      dialog->open(std::move(request),
                   [answer](std::optional<std::filesystem::path> chosen) { (*answer)(std::move(chosen)); });
    });
  }
  std::optional<std::filesystem::path> chosen;
  {
    std::unique_lock<std::mutex> lock(wait->mutex);
    wait->settled_cv.wait(lock, [&] { return wait->settled; });
    chosen = std::move(wait->chosen);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  waits_.erase(std::remove(waits_.begin(), waits_.end(), wait), waits_.end());
  return chosen;
}

void SavePrompt::close() {
  std::vector<std::shared_ptr<Wait>> waiting;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
    waiting = waits_;
  }
  for (const auto& wait : waiting) wait->settle(std::nullopt);
}

}  // namespace telvanor
