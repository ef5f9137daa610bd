// GTK's save dialog for real, on the test display: shown without blocking,
// set up as asked, and answering through the main loop, also to a worker
// thread that waits for it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/desktop/save_dialog.hpp"
#include "save_dialog_cases.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using Chosen = std::optional<fs::path>;

// A user's hands on GTK's file choosers.
struct GtkHands {
  // The name identifies this set of hands to the shared scenarios.
  static constexpr const char* kName = "gtk";
  // Each call builds a fresh GTK-backed dialog behind the platform interface.
  static std::unique_ptr<platform::SaveDialog> make_dialog() { return platform::make_gtk_save_dialog(); }

  // Runs the main loop until `done` holds or `timeout` passes.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, and `done` is checked before it, so a condition that already
    // holds returns true even with a zero timeout.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // With FALSE the iteration never blocks; the inner loop drains every pending event and stops
      // once one returns false, and the 5 ms sleep keeps the outer loop from spinning hot, so a 10
      // s timeout is roughly 2000 rounds at most.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Only mapped file choosers count, so a dialog that is hidden but not yet destroyed no longer
  // appears.
  static std::vector<GtkFileChooserDialog*> open_dialogs() {
    std::vector<GtkFileChooserDialog*> dialogs;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
        dialogs.push_back(GTK_FILE_CHOOSER_DIALOG(item->data));
      }
    }
    // The list from gtk_window_list_toplevels is owned here but not its windows, so only the list
    // itself is freed.
    g_list_free(toplevels);
    return dialogs;
  }

  // Waits until `count` dialogs are on screen with their folder loaded (as
  // a user sees them before acting).
  static GtkFileChooserDialog* wait_for_dialogs(std::size_t count) {
    // A dialog shown before its folder is loaded reports an empty folder, so every dialog must
    // have one before the user may act.
    auto ready = [&] {
      auto dialogs = open_dialogs();
      if (dialogs.size() < count) return false;
      for (GtkFileChooserDialog* dialog : dialogs) {
        if (current_folder(GTK_FILE_CHOOSER(dialog)).empty()) return false;
      }
      return true;
    };
    // On timeout the caller gets nullptr, which each test checks before use; otherwise the first
    // toplevel in GTK's list order is returned.
    if (!spin_until(ready, std::chrono::seconds(10))) return nullptr;
    return open_dialogs().front();
  }

  // GTK hands back a newly allocated string or NULL; an empty result stands for "not loaded yet".
  static std::string current_folder(GtkFileChooser* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string text = folder != nullptr ? folder : "";
    g_free(folder);
    return text;
  }

  static std::string name(GtkFileChooserDialog* dialog) {
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
  }

  // Emits the accept response directly rather than clicking a button.
  static void save(GtkFileChooserDialog* dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }

  // Cancel, and the window's close button.
  static std::vector<std::function<void(GtkFileChooserDialog*)>> endings() {
    // Cancel, then DELETE_EVENT, the response GTK gives when the window's close button is used.
    return {
        [](GtkFileChooserDialog* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); },
        [](GtkFileChooserDialog* dialog) {
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        }};
  }

  // Destroys the widget outright, so no cancel or close response is emitted.
  static void dismiss(GtkFileChooserDialog* dialog) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

  static void post(std::function<void()> task) {
    // The task is copied to the heap because GLib only carries a raw pointer; the destroy notify
    // frees it once the idle source is gone, and G_SOURCE_REMOVE makes it run a single time.
    auto* owned = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

class GtkSaveDialog : public SaveDialogCases<GtkHands>, protected GtkHands {
 protected:
  // gtk_init_check is false without a display, and the assertion then fails the whole suite.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(GtkSaveDialog, OpensWithoutBlockingAsAskedAndAnswersTheConfirmedPath) {
  std::vector<Chosen> answers;
  dialog_->open({folder_ / "départ", "Reçu « mars ».pdf"}, [&](Chosen chosen) { answers.push_back(chosen); });
  // An answer already here would mean `done` ran inside `open` instead of from the main loop.
  EXPECT_TRUE(answers.empty()) << "answered inside open";

  GtkFileChooserDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(current_folder(chooser), (folder_ / "départ").string());
  EXPECT_EQ(name(dialog), "Reçu « mars ».pdf");
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  // GTK returns a NULL list when no filter has been added.
  EXPECT_EQ(gtk_file_chooser_list_filters(chooser), nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
  const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
  // A missing title and an empty one are both accepted.
  EXPECT_TRUE(title == nullptr || *title == '\0') << title;
  EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));

  // The user changes the name and confirms.
  gtk_file_chooser_set_current_name(chooser, "autre nom.pdf");
  // The answer is delivered through the main loop, so the loop has to spin before it arrives.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(answers.size(), 1u);
  // The answered path joins the folder that was asked for with the name the user edited.
  EXPECT_EQ(answers[0], folder_ / "départ" / "autre nom.pdf");
  // After answering, the dialog must leave the screen.
  EXPECT_TRUE(spin_until([] { return open_dialogs().empty(); }, std::chrono::seconds(5)));
}

TEST_F(GtkSaveDialog, CancellingAndClosingAnswerNothing) {
  // Runs the shared scenario with GtkHands standing for the user.
  cancelling_and_closing_answer_nothing();
}

TEST_F(GtkSaveDialog, TwoDialogsAnswerTheirOwnCallers) {
  two_dialogs_answer_their_own_callers();
}

TEST_F(GtkSaveDialog, AWorkerWaitsWhileTheMainLoopRunsTheDialog) {
  a_worker_waits_while_the_loop_runs_the_dialog();
}

}  // namespace
}  // namespace telvanor
