#pragma once
// What the save dialog does whichever toolkit draws it, driven as a user
// would: each toolkit's test supplies its hands on the dialogs and runs these
// cases with them.
//
// `Hands` gives, as static functions on the main thread:
//   kName                       the toolkit's name, for the scratch folder
//   make_dialog()               the toolkit's platform::SaveDialog
//   spin_until(done, timeout)   runs the event loop until `done` holds
//   open_dialogs()              the dialogs on screen (pointers)
//   wait_for_dialogs(count)     the first dialog once `count` are ready; null on time-out
//   name(dialog)                the file name the dialog shows
//   save(dialog)                confirms the dialog
//   endings()                   the ways of leaving a dialog without choosing
//   dismiss(dialog)             closes a dialog a test left open
//   post                        queues work on the event loop (a MainThreadPoster)

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/downloads/save_prompt.hpp"
#include "platform/desktop/save_dialog.hpp"

namespace telvanor {

template <class Hands>
class SaveDialogCases : public ::testing::Test {
 protected:
  using Chosen = std::optional<std::filesystem::path>;

  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("telvanor-" + std::string(Hands::kName) + "-save-dialog-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "départ");
  }
  void TearDown() override {
    for (auto* dialog : Hands::open_dialogs()) Hands::dismiss(dialog);
    Hands::spin_until([] { return false; }, std::chrono::milliseconds(50));
    std::filesystem::remove_all(folder_);
  }

  void cancelling_and_closing_answer_nothing() {
    for (const auto& end : Hands::endings()) {
      std::vector<Chosen> answers;
      dialog_->open({folder_, "f.txt"}, [&](Chosen chosen) { answers.push_back(chosen); });
      auto* dialog = Hands::wait_for_dialogs(1);
      ASSERT_NE(dialog, nullptr);
      end(dialog);
      ASSERT_TRUE(Hands::spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
      EXPECT_EQ(answers, std::vector<Chosen>{std::nullopt});
      EXPECT_TRUE(Hands::spin_until([] { return Hands::open_dialogs().empty(); }, std::chrono::seconds(5)));
    }
  }

  void two_dialogs_answer_their_own_callers() {
    std::vector<std::string> answers;
    dialog_->open({folder_, "un.txt"},
                  [&](Chosen chosen) { answers.push_back("un:" + chosen.value().string()); });
    dialog_->open({folder_, "deux.txt"},
                  [&](Chosen chosen) { answers.push_back("deux:" + chosen.value().string()); });
    ASSERT_NE(Hands::wait_for_dialogs(2), nullptr);
    for (auto* dialog : Hands::open_dialogs()) {
      if (Hands::name(dialog) == "deux.txt") Hands::save(dialog);
    }
    ASSERT_TRUE(Hands::spin_until([&] { return answers.size() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(answers[0], "deux:" + (folder_ / "deux.txt").string());
    ASSERT_TRUE(Hands::spin_until([] { return Hands::open_dialogs().size() == 1; }, std::chrono::seconds(5)));
    Hands::save(Hands::open_dialogs().front());
    ASSERT_TRUE(Hands::spin_until([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(answers[1], "un:" + (folder_ / "un.txt").string());
  }

  // A worker asks through the prompt; the event loop keeps running (here:
  // other queued work gets done) while the dialog is open, and the worker
  // gets the path.
  void a_worker_waits_while_the_loop_runs_the_dialog() {
    SavePrompt prompt(*dialog_);
    const MainThreadPoster post = Hands::post;
    auto worker = std::async(std::launch::async, [&] { return prompt.ask(post, {folder_, "pièce.bin"}); });
    auto* dialog = Hands::wait_for_dialogs(1);
    ASSERT_NE(dialog, nullptr);

    auto ticks = std::make_shared<int>(0);
    keep_posting(post, ticks);
    ASSERT_TRUE(Hands::spin_until([&] { return *ticks >= 10; }, std::chrono::seconds(10)));
    EXPECT_EQ(worker.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    Hands::save(dialog);
    ASSERT_TRUE(Hands::spin_until(
        [&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(10)));
    EXPECT_EQ(worker.get(), folder_ / "pièce.bin");
  }

  // Work on the loop that queues itself again until it has run ten times.
  static void keep_posting(const MainThreadPoster& post, std::shared_ptr<int> ticks) {
    post([post, ticks] {
      if (++*ticks < 10) keep_posting(post, ticks);
    });
  }

  std::filesystem::path folder_;
  std::unique_ptr<platform::SaveDialog> dialog_ = Hands::make_dialog();
};

}  // namespace telvanor
