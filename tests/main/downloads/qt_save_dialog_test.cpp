// Qt's save dialog for real, on the test display: shown without blocking, set
// up as asked, answering through the event loop, also to a worker thread that
// waits for it, and asking before a file is replaced.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop/save_dialog.hpp"
#include "save_dialog_cases.hpp"

namespace telvanor {
namespace {

namespace fs = std::filesystem;
using Chosen = std::optional<fs::path>;

// A user's hands on Qt's file dialogs.
struct QtHands {
  static constexpr const char* kName = "qt";
  static std::unique_ptr<platform::SaveDialog> make_dialog() { return platform::make_qt_save_dialog(); }

  // Runs the event loop until `done` holds or `timeout` passes.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Deferred deletions are sent by hand because processEvents called outside a nested loop
      // does not run them, and a dialog cleaned up with deleteLater would otherwise stay alive.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      // Processes events for at most 10 ms per round, then sleeps 5 ms like the GTK version.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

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

  static QFileDialog* wait_for_dialogs(std::size_t count) {
    // Unlike the GTK hands this waits only for the count, not for a loaded folder; it gives
    // nullptr on timeout and the first matching top-level otherwise.
    if (!spin_until([&] { return open_dialogs().size() >= count; }, std::chrono::seconds(10))) return nullptr;
    return open_dialogs().front();
  }

  // What the name field shows, as the user sees it.
  static QString typed_name(QFileDialog* dialog) {
    // The field is looked up by its object name; when it is not found the name reads as empty.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    return field != nullptr ? field->text() : QString();
  }
  static std::string name(QFileDialog* dialog) { return typed_name(dialog).toStdString(); }

  static void type_name(QFileDialog* dialog, const QString& name) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // A failed assertion here returns from this helper only, so the calling test keeps running
    // after it.
    ASSERT_NE(field, nullptr);
    field->setText(name);
  }

  // The user presses the dialog's save button.
  static void save(QFileDialog* dialog) {
    // The button is found by its visible French label, which the first test checks through
    // labelText; it must be enabled, as a user could not press a greyed one.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("Enregistrer") && button->isVisible()) {
        ASSERT_TRUE(button->isEnabled());
        button->click();
        return;
      }
    }
    // Reached only when no visible button has that label.
    FAIL() << "no save button";
  }

  // reject is the cancel button; close stands for the title-bar button, which closes the dialog
  // without accepting.
  static std::vector<std::function<void(QFileDialog*)>> endings() {
    return {
        [](QFileDialog* dialog) { dialog->reject(); },
        [](QFileDialog* dialog) { dialog->close(); },  // the window's close button
    };
  }

  // Dismissing goes through reject, the same path as cancelling.
  static void dismiss(QFileDialog* dialog) { dialog->reject(); }

  static void post(std::function<void()> task) {
    // A queued call on qApp lets any thread post a task that then runs in the event loop.
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
  }
};

class QtSaveDialog : public SaveDialogCases<QtHands>, protected QtHands {};

TEST_F(QtSaveDialog, OpensWithoutBlockingAsAskedAndAnswersTheConfirmedPath) {
  std::vector<Chosen> answers;
  // The callback only records answers, so their count shows how many times `done` ran.
  dialog_->open({folder_ / "départ", "Reçu « mars ».pdf"}, [&](Chosen chosen) { answers.push_back(chosen); });
  EXPECT_TRUE(answers.empty()) << "answered inside open";

  QFileDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->directory().absolutePath().toStdString(), (folder_ / "départ").string());
  EXPECT_EQ(typed_name(dialog), QStringLiteral("Reçu « mars ».pdf"));
  // Qt's own dialog may report a single catch-all filter instead of none; both mean no filtering.
  EXPECT_TRUE(dialog->nameFilters().isEmpty() ||
              dialog->nameFilters() == QStringList{QStringLiteral("All Files (*)")})
      << dialog->nameFilters().join(';').toStdString();
  EXPECT_EQ(dialog->parentWidget(), nullptr);
  EXPECT_TRUE(dialog->windowTitle().isEmpty()) << dialog->windowTitle().toStdString();
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  // These labels show the dialog is in French, which `save` relies on to find its button.
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Enregistrer"));
  EXPECT_EQ(dialog->labelText(QFileDialog::Reject), QStringLiteral("Annuler"));

  // The user changes the name and confirms.
  type_name(dialog, QStringLiteral("autre nom.pdf"));
  save(dialog);
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], folder_ / "départ" / "autre nom.pdf");
  EXPECT_TRUE(spin_until([] { return open_dialogs().empty(); }, std::chrono::seconds(5)));
}

TEST_F(QtSaveDialog, CancellingAndClosingAnswerNothing) {
  cancelling_and_closing_answer_nothing();
}

TEST_F(QtSaveDialog, TwoDialogsAnswerTheirOwnCallers) {
  two_dialogs_answer_their_own_callers();
}

TEST_F(QtSaveDialog, AnExistingFileIsReplacedOnlyOnceTheUserAgrees) {
  // A file already at the chosen path makes saving ask before it is replaced.
  std::ofstream(folder_ / "rapport.pdf") << "ancien";
  std::vector<Chosen> answers;
  dialog_->open({folder_, "rapport.pdf"}, [&](Chosen chosen) { answers.push_back(chosen); });
  QFileDialog* dialog = wait_for_dialogs(1);
  ASSERT_NE(dialog, nullptr);

  // Gives the first visible message box, or nullptr while no question is shown.
  auto question = [] {
    auto boxes = shown<QMessageBox>();
    return boxes.empty() ? nullptr : boxes.front();
  };
  // Buttons are matched on their exact label text, read as UTF-8.
  auto button = [](QMessageBox* box, const char* text) -> QAbstractButton* {
    for (QAbstractButton* candidate : box->buttons()) {
      if (candidate->text() == QString::fromUtf8(text)) return candidate;
    }
    return nullptr;
  };

  // First the user declines: the dialog stays, nothing is answered.
  save(dialog);
  ASSERT_TRUE(spin_until([&] { return question() != nullptr; }, std::chrono::seconds(10)));
  EXPECT_TRUE(question()->text().contains(QStringLiteral("« rapport.pdf » existe déjà")))
      << question()->text().toStdString();
  // The question must not block every window of the application.
  EXPECT_NE(question()->windowModality(), Qt::ApplicationModal);
  ASSERT_NE(button(question(), "Annuler"), nullptr);
  button(question(), "Annuler")->click();
  ASSERT_TRUE(spin_until([&] { return question() == nullptr; }, std::chrono::seconds(5)));
  // A predicate that never holds just runs the loop for 100 ms, leaving time for a late answer to
  // show up before the check below.
  spin_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(answers.empty());
  // Declining must leave the save dialog open for another try.
  ASSERT_EQ(open_dialogs().size(), 1u);

  // Then agrees.
  save(dialog);
  ASSERT_TRUE(spin_until([&] { return question() != nullptr; }, std::chrono::seconds(10)));
  ASSERT_NE(button(question(), "Remplacer"), nullptr);
  button(question(), "Remplacer")->click();
  ASSERT_TRUE(spin_until([&] { return !answers.empty(); }, std::chrono::seconds(10)));
  // Exactly one answer, the existing file's path, and only after "Remplacer".
  EXPECT_EQ(answers, std::vector<Chosen>{folder_ / "rapport.pdf"});
}

TEST_F(QtSaveDialog, AWorkerWaitsWhileTheEventLoopRunsTheDialog) {
  // Runs the shared worker scenario with QtHands posting through the event loop.
  a_worker_waits_while_the_loop_runs_the_dialog();
}

}  // namespace
}  // namespace telvanor
