// Qt's save dialog for real, on the test display: shown without blocking, set
// up as asked, answering through the event loop, also to a worker thread that
// waits for it, and asking before a file is replaced.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "main/save_prompt.hpp"
#include "platform/desktop/save_dialog.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using Chosen = std::optional<fs::path>;

class QtSaveDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running side by side from sharing a folder,
    // and remove_all first clears anything left by an earlier run that had the same id.
    folder_ = fs::temp_directory_path() / ("telvanor-qt-save-dialog-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    // The accented folder name checks that non-ASCII paths survive the trip between
    // std::filesystem and QString in both directions.
    fs::create_directories(folder_ / "départ");
  }
  void TearDown() override {
    // Rejecting any dialog a failed test left open makes it answer and hide before the next test
    // looks for visible dialogs.
    for (QFileDialog* dialog : open_dialogs()) dialog->reject();
    // A condition that never holds turns spin_until into a fixed 50 ms pump of the event loop, so
    // queued answers and deletions run before the folder is removed.
    spin_until([] { return false; }, std::chrono::milliseconds(50));
    fs::remove_all(folder_);
  }

  // Runs the event loop until `done` holds or `timeout` passes.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // processEvents alone does not carry out deleteLater requests, so they are sent explicitly
      // here and objects scheduled for deletion are destroyed between checks.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      // Each round processes events for at most 10 ms and then sleeps 5 ms, so the deadline is
      // checked often and a 10 s timeout is overshot by only a few milliseconds.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Collects the visible top-level widgets of one type. qobject_cast also matches subclasses, and
  // hidden widgets are skipped, so a dialog that was closed but not yet deleted no longer counts.
  template <class Widget>
  static std::vector<Widget*> shown() {
    std::vector<Widget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* typed = qobject_cast<Widget*>(widget); typed != nullptr && typed->isVisible())
        found.push_back(typed);
    }
    return found;
  }
  static std::vector<QFileDialog*> open_dialogs() { return shown<QFileDialog>(); }

  // Waits up to 10 s for at least count visible dialogs and returns the first in topLevelWidgets
  // order, or nullptr on timeout. When several are open, the caller must pick one by its content.
  static QFileDialog* wait_for_dialogs(std::size_t count) {
    if (!spin_until([&] { return open_dialogs().size() >= count; }, std::chrono::seconds(10))) return nullptr;
    return open_dialogs().front();
  }

  // What the name field shows, as the user sees it.
  static QString typed_name(QFileDialog* dialog) {
    // The field is found by its object name among the dialog's child widgets, so these helpers
    // work only while the dialog is built from Qt widgets.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return field != nullptr ? field->text() : QString();
  }

  static void type_name(QFileDialog* dialog, const QString& name) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // An ASSERT inside a void helper returns only from the helper; the failure is recorded, but
    // the calling test goes on.
    ASSERT_NE(field, nullptr);
    field->setText(name);
  }

  // The user presses the dialog's save button.
  static void press_save(QFileDialog* dialog) {
    // The button is found by its visible label, so this also checks the accept label. Clicking it
    // goes through the dialog's own accept path, which includes the overwrite question.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Enregistrer") && button->isVisible()) {
        ASSERT_TRUE(button->isEnabled());
        button->click();
        return;
      }
    }
    // Reached only when no visible button carries the label; FAIL, too, returns only from this
    // helper.
    FAIL() << "no save button";
  }

  fs::path folder_;
  // Members outlive TearDown, so this object is destroyed after the leftover dialogs have been
  // rejected. Every open in a test goes through this one object.
  std::unique_ptr<platform::SaveDialog> dialog_ = platform::make_qt_save_dialog();
};

TEST_F(QtSaveDialog, OpensWithoutBlockingAsAskedAndAnswersTheConfirmedPath) {
  std::vector<Chosen> answers;
  // The callback only records what it is given, so the test can tell when and how often it ran.
  dialog_->open({folder_ / "départ", "Reçu « mars ».pdf"}, [&](Chosen chosen) { answers.push_back(chosen); });
  // open must return before the user answers; an answer inside open would mean the dialog ran its
  // own blocking loop.
  EXPECT_TRUE(answers.empty()) << "answered inside open";

  QFileDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (folder_ / "départ").string());
  EXPECT_EQ(typed_name(dialog), QStringLiteral("Reçu « mars ».pdf"));
  // Either no filter at all or the catch-all filter is accepted, so no file type is forced on the
  // chosen name.
  EXPECT_TRUE(dialog->nameFilters().isEmpty() ||
              dialog->nameFilters() == QStringList{QStringLiteral("All Files (*)")})
      << dialog->nameFilters().join(';').toStdString();
  // With no parent and no modality, the dialog must not block the program's other windows while it
  // is open.
  EXPECT_EQ(dialog->parentWidget(), nullptr);
  EXPECT_TRUE(dialog->windowTitle().isEmpty()) << dialog->windowTitle().toStdString();
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Enregistrer"));
  EXPECT_EQ(dialog->labelText(QFileDialog::Reject), QStringLiteral("Annuler"));

  // The user changes the name and confirms.
  type_name(dialog, QStringLiteral("autre nom.pdf"));
  press_save(dialog);
  // The answer comes through the event loop after the click, not inside click, so the loop is spun
  // until it arrives.
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(answers.size(), 1u);
  // The answer joins the dialog's folder with the name as typed, not with the suggested one.
  EXPECT_EQ(answers[0], folder_ / "départ" / "autre nom.pdf");
  EXPECT_TRUE(spin_until([] { return open_dialogs().empty(); }, std::chrono::seconds(5)));
}

TEST_F(QtSaveDialog, CancellingAndClosingAnswerNothing) {
  // reject stands for the cancel button and close for the window's close button; each must lead to
  // exactly one empty answer.
  const std::vector<std::function<void(QFileDialog*)>> endings = {
      [](QFileDialog* dialog) { dialog->reject(); },
      [](QFileDialog* dialog) { dialog->close(); },  // the window's close button
  };
  for (const auto& end : endings) {
    std::vector<Chosen> answers;
    dialog_->open({folder_, "f.txt"}, [&](Chosen chosen) { answers.push_back(chosen); });
    QFileDialog* dialog = wait_for_dialogs(1);
    ASSERT_NE(dialog, nullptr);
    end(dialog);
    ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
    // Exactly one nullopt: a path, or a second answer for the same dialog, fails here.
    EXPECT_EQ(answers, std::vector<Chosen>{std::nullopt});
    // Waiting for this dialog to go keeps the next round's wait_for_dialogs(1) from picking it up.
    EXPECT_TRUE(spin_until([] { return open_dialogs().empty(); }, std::chrono::seconds(5)));
  }
}

TEST_F(QtSaveDialog, TwoDialogsAnswerTheirOwnCallers) {
  std::vector<std::string> answers;
  // Each callback tags its answer with its own name, so a mix-up between the two dialogs shows in
  // the recorded text.
  dialog_->open({folder_, "un.txt"},
                [&](Chosen chosen) { answers.push_back("un:" + chosen.value().string()); });
  dialog_->open({folder_, "deux.txt"},
                [&](Chosen chosen) { answers.push_back("deux:" + chosen.value().string()); });
  ASSERT_NE(wait_for_dialogs(2), nullptr);
  // Answering the second-opened dialog first shows that answers follow the dialog they belong to,
  // not the order of opening.
  for (QFileDialog* dialog : open_dialogs()) {
    if (typed_name(dialog) == QStringLiteral("deux.txt")) press_save(dialog);
  }
  ASSERT_TRUE(spin_until([&] { return answers.size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(answers[0], "deux:" + (folder_ / "deux.txt").string());
  // Exactly one dialog must remain, the one showing un.txt, and its save must reach the first
  // callback.
  ASSERT_TRUE(spin_until([] { return open_dialogs().size() == 1; }, std::chrono::seconds(5)));
  press_save(open_dialogs().front());
  ASSERT_TRUE(spin_until([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(answers[1], "un:" + (folder_ / "un.txt").string());
}

TEST_F(QtSaveDialog, AnExistingFileIsReplacedOnlyOnceTheUserAgrees) {
  // A file with this name must already exist for the replace question to appear.
  std::ofstream(folder_ / "rapport.pdf") << "ancien";
  std::vector<Chosen> answers;
  dialog_->open({folder_, "rapport.pdf"}, [&](Chosen chosen) { answers.push_back(chosen); });
  QFileDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);

  // Returns the first visible message box, or nullptr. The question is looked up among top-level
  // windows, as the dialogs are.
  auto question = [] {
    auto boxes = shown<QMessageBox>();
    return boxes.empty() ? nullptr : boxes.front();
  };
  // Matches a button by its exact text, so the question's French labels are part of what is
  // tested.
  auto button = [](QMessageBox* box, const char* text) -> QAbstractButton* {
    for (QAbstractButton* candidate : box->buttons()) {
      if (candidate->text() == QString::fromUtf8(text)) return candidate;
    }
    return nullptr;
  };

  // First the user declines: the dialog stays, nothing is answered.
  press_save(dialog);
  ASSERT_TRUE(spin_until([&] { return question() != nullptr; }, std::chrono::seconds(10)));
  EXPECT_TRUE(question()->text().contains(QStringLiteral("« rapport.pdf » existe déjà")))
      << question()->text().toStdString();
  // The question may hold up its own dialog but must not freeze the whole application.
  EXPECT_NE(question()->windowModality(), Qt::ApplicationModal);
  ASSERT_NE(button(question(), "Annuler"), nullptr);
  button(question(), "Annuler")->click();
  ASSERT_TRUE(spin_until([&] { return question() == nullptr; }, std::chrono::seconds(5)));
  // A further fixed 100 ms of event processing gives a late answer time to show before the test
  // checks that none came.
  spin_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(answers.empty());
  // Declining keeps the same dialog open, so the user can pick another name.
  ASSERT_EQ(open_dialogs().size(), 1u);

  // Then agrees.
  press_save(dialog);
  ASSERT_TRUE(spin_until([&] { return question() != nullptr; }, std::chrono::seconds(10)));
  ASSERT_NE(button(question(), "Remplacer"), nullptr);
  button(question(), "Remplacer")->click();
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(answers, std::vector<Chosen>{folder_ / "rapport.pdf"});
}

// A worker asks through the prompt; the event loop keeps running (here: a
// timer keeps firing) while the dialog is open, and the worker gets the path.
TEST_F(QtSaveDialog, AWorkerWaitsWhileTheEventLoopRunsTheDialog) {
  // SavePrompt drives the same dialog object; ask runs on the worker and blocks there until the
  // dialog answers.
  SavePrompt prompt(*dialog_);
  // A queued invocation on qApp runs the task on the thread that owns qApp, the one spinning the
  // loop here, so the dialog is built on that thread rather than on the worker.
  MainThreadPoster post = [](std::function<void()> task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
  };
  // std::launch::async forces a real thread, and the future becomes ready only when ask returns.
  auto worker = std::async(std::launch::async, [&] { return prompt.ask(post, {folder_, "pièce.bin"}); });
  // The dialog appears only once the posted task runs, which happens inside this wait's event
  // loop.
  QFileDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  // Ten ticks of a 5 ms timer show that the main loop keeps running while the dialog is open and
  // the worker waits.
  ASSERT_TRUE(spin_until([&] { return ticks >= 10; }, std::chrono::seconds(10)));
  // A zero wait only polls: the worker must still be blocked, because nobody has answered yet.
  EXPECT_EQ(worker.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  press_save(dialog);
  // The future is polled inside spin_until rather than waited on, because the answer reaches the
  // worker only through this thread's event loop; a blocking get here would never return.
  ASSERT_TRUE(
      spin_until([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                 std::chrono::seconds(10)));
  EXPECT_EQ(worker.get(), folder_ / "pièce.bin");
}

}  // namespace
}  // namespace telvanor

int main(int argc, char** argv) {
  // InitGoogleTest removes its own flags from argv first, so QApplication sees only what remains.
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The QApplication must exist before any test creates a widget, and it lives for the whole run.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
