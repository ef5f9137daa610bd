// GTK's save dialog for real, on the test display: shown without blocking,
// set up as asked, and answering through the main loop, also to a worker
// thread that waits for it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "main/save_prompt.hpp"
#include "platform/desktop/save_dialog.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using Chosen = std::optional<fs::path>;

// Each test gets its own per-process folder holding an accented "départ" subfolder, plus a fresh
// GTK save dialog.
class GtkSaveDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("telvanor-save-dialog-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "départ");
  }
  // Destroys dialogs a failed test left open, then runs the loop for 50 ms, the predicate never
  // holding, so their pending events are handled before the folder goes.
  void TearDown() override {
    for (GtkFileChooserDialog* dialog : open_dialogs()) gtk_widget_destroy(GTK_WIDGET(dialog));
    spin_until([] { return false; }, std::chrono::milliseconds(50));
    fs::remove_all(folder_);
  }

  // Runs the main loop until `done` holds or `timeout` passes.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // Drains every pending event without blocking, then sleeps 5 ms; done is checked before the
    // deadline, so a condition already true returns at once.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Keeps only mapped file chooser dialogs among the toplevels; the list is freed, the windows are
  // not.
  static std::vector<GtkFileChooserDialog*> open_dialogs() {
    std::vector<GtkFileChooserDialog*> dialogs;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
        dialogs.push_back(GTK_FILE_CHOOSER_DIALOG(item->data));
      }
    }
    g_list_free(toplevels);
    return dialogs;
  }

  // Waits until `count` dialogs are on screen with their folder loaded (as
  // a user sees them before acting).
  static GtkFileChooserDialog* wait_for_dialogs(std::size_t count) {
    // The dialog loads its folder after it appears, so a dialog counts as ready only once its
    // current folder reads non-empty.
    auto ready = [&] {
      auto dialogs = open_dialogs();
      if (dialogs.size() < count) return false;
      for (GtkFileChooserDialog* dialog : dialogs) {
        if (current_folder(GTK_FILE_CHOOSER(dialog)).empty()) return false;
      }
      return true;
    };
    // With several dialogs, the front one is whichever GTK lists first.
    if (!spin_until(ready, std::chrono::seconds(10))) return nullptr;
    return open_dialogs().front();
  }

  // GTK returns a newly allocated string or null; null becomes "" and the copy is freed with
  // g_free.
  static std::string current_folder(GtkFileChooser* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string text = folder != nullptr ? folder : "";
    g_free(folder);
    return text;
  }

  static std::string current_name(GtkFileChooser* chooser) {
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
  }

  fs::path folder_;
  std::unique_ptr<platform::SaveDialog> dialog_ = platform::make_gtk_save_dialog();
};

// open must return before any answer; the dialog is then checked for save mode, folder, name,
// overwrite confirmation, no filters, no parent window, an empty title and no modality.
TEST_F(GtkSaveDialog, OpensWithoutBlockingAsAskedAndAnswersTheConfirmedPath) {
  std::vector<Chosen> answers;
  dialog_->open({folder_ / "départ", "Reçu « mars ».pdf"}, [&](Chosen chosen) { answers.push_back(chosen); });
  EXPECT_TRUE(answers.empty()) << "answered inside open";

  GtkFileChooserDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(current_folder(chooser), (folder_ / "départ").string());
  EXPECT_EQ(current_name(chooser), "Reçu « mars ».pdf");
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  EXPECT_EQ(gtk_file_chooser_list_filters(chooser), nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
  EXPECT_TRUE(title == nullptr || *title == '\0') << title;
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));

  // The user changes the name and confirms.
  gtk_file_chooser_set_current_name(chooser, "autre nom.pdf");
  // Emits the response as a click on the confirm button would; the answer arrives only while the
  // main loop runs.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], folder_ / "départ" / "autre nom.pdf");
  EXPECT_TRUE(spin_until([] { return open_dialogs().empty(); }, std::chrono::seconds(5)));
}

TEST_F(GtkSaveDialog, CancellingAndClosingAnswerNothing) {
  // Both cancelling and closing the window must give exactly one empty answer and close the
  // dialog.
  for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    std::vector<Chosen> answers;
    dialog_->open({folder_, "f.txt"}, [&](Chosen chosen) { answers.push_back(chosen); });
    GtkFileChooserDialog* dialog = wait_for_dialogs(1);
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(answers, std::vector<Chosen>{std::nullopt});
    EXPECT_TRUE(spin_until([] { return open_dialogs().empty(); }, std::chrono::seconds(5)));
  }
}

// The list order of the two dialogs is not fixed, so the test picks one by its name; value()
// throws on an empty answer, which fails the test.
TEST_F(GtkSaveDialog, TwoDialogsAnswerTheirOwnCallers) {
  std::vector<std::string> answers;
  dialog_->open({folder_, "un.txt"},
                [&](Chosen chosen) { answers.push_back("un:" + chosen.value().string()); });
  dialog_->open({folder_, "deux.txt"},
                [&](Chosen chosen) { answers.push_back("deux:" + chosen.value().string()); });
  ASSERT_NE(wait_for_dialogs(2), nullptr);
  for (GtkFileChooserDialog* dialog : open_dialogs()) {
    if (current_name(GTK_FILE_CHOOSER(dialog)) == "deux.txt")
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }
  ASSERT_TRUE(spin_until([&] { return answers.size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(answers[0], "deux:" + (folder_ / "deux.txt").string());
  ASSERT_EQ(open_dialogs().size(), 1u);
  gtk_dialog_response(GTK_DIALOG(open_dialogs().front()), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(answers[1], "un:" + (folder_ / "un.txt").string());
}

// A worker asks through the prompt; the main loop keeps running (here: other
// idle work gets done) while the dialog is open, and the worker gets the path.
TEST_F(GtkSaveDialog, AWorkerWaitsWhileTheMainLoopRunsTheDialog) {
  // post hands the task to the main loop as an idle source; the heap copy is deleted by the
  // destroy callback once the source is removed after one run.
  SavePrompt prompt(*dialog_);
  MainThreadPoster post = [](std::function<void()> task) {
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  // ask runs on another thread and waits there for the answer, while this thread drives the main
  // loop.
  auto worker = std::async(std::launch::async, [&] { return prompt.ask(post, {folder_, "pièce.bin"}); });
  GtkFileChooserDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);

  // The timer returns true until its tenth tick, so reaching ten proves the loop kept running
  // while the worker still had no answer.
  int ticks = 0;
  g_timeout_add(
      5, [](gpointer data) -> gboolean { return ++*static_cast<int*>(data) < 10; }, &ticks);
  ASSERT_TRUE(spin_until([&] { return ticks >= 10; }, std::chrono::seconds(10)));
  EXPECT_EQ(worker.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Confirming the dialog must wake the worker, which receives the suggested name joined to the
  // folder.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(
      spin_until([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                 std::chrono::seconds(10)));
  EXPECT_EQ(worker.get(), folder_ / "pièce.bin");
}

}  // namespace
}  // namespace telvanor
