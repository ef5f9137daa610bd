#pragma once
// Asking the save dialog from a worker thread: the dialog lives on the main
// thread (reached through a poster, without a nested loop) while the worker
// waits for its answer.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop/save_dialog.hpp"

namespace telvanor {

// Runs a task on the main thread, later (the application's run_on_main_thread).
using MainThreadPoster = std::function<void(std::function<void()>)>;

class SavePrompt {
 public:
  explicit SavePrompt(platform::SaveDialog& dialog) : dialog_(dialog) {}
  SavePrompt(const SavePrompt&) = delete;
  SavePrompt& operator=(const SavePrompt&) = delete;

  // Opens the dialog through `post` and blocks the calling thread until it
  // answers: the chosen path, or nothing when the user cancels, when the
  // dialog goes away unanswered or when the prompt is closed. The calling
  // thread must not be the main thread, which has to stay free to run the
  // dialog.
  std::optional<std::filesystem::path> ask(const MainThreadPoster& post, platform::SaveDialogRequest request);

  // The event loop is over: every waiting ask and every later one answers
  // nothing, so that no worker waits for a dialog that can no longer answer.
  void close();

 private:
  struct Wait;
  platform::SaveDialog& dialog_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Wait>> waits_;
};

}  // namespace telvanor
