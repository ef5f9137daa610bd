#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "platform/desktop/save_dialog.hpp"

namespace platform {
namespace {

// The labels the dialog would otherwise show in Qt's own language.
constexpr const char* kSave = "Enregistrer";
constexpr const char* kCancel = "Annuler";
constexpr const char* kFileName = "Nom du fichier :";
constexpr const char* kLookIn = "Dossier :";
constexpr const char* kFileType = "Type de fichier :";
constexpr const char* kReplace = "Remplacer";
constexpr const char* kReplaceQuestion = "« %1 » existe déjà. Voulez-vous le remplacer ?";

// Qt's own question before replacing a file is run with a nested event loop
// (and in Qt's language): this dialog asks its own, shown like the dialog
// itself, and accepts once the user agrees. Native dialogs of a platform
// theme ask on their own and never come here.
class SaveFileDialog final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void accept() override {
    const QStringList files = selectedFiles();
    const QString chosen = files.value(0);
    if (confirmed_ == chosen || chosen.isEmpty() || !QFileInfo(chosen).exists() ||
        QFileInfo(chosen).isDir()) {
      QFileDialog::accept();
      return;
    }
    auto* question = new QMessageBox(QMessageBox::Warning, QString(),
                                     QString::fromUtf8(kReplaceQuestion).arg(QFileInfo(chosen).fileName()),
                                     QMessageBox::NoButton, this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* replace = question->addButton(QString::fromUtf8(kReplace), QMessageBox::AcceptRole);
    question->addButton(QString::fromUtf8(kCancel), QMessageBox::RejectRole);
    question->setDefaultButton(replace);
    question->setWindowModality(Qt::WindowModal);  // blocks this dialog only, not the program
    QObject::connect(question, &QMessageBox::buttonClicked, this,
                     [this, replace, chosen](QAbstractButton* button) {
                       if (button != replace) return;
                       confirmed_ = chosen;
                       accept();
                     });
    question->show();
  }

 private:
  QString confirmed_;
};

class QtSaveDialog final : public SaveDialog {
 public:
  void open(SaveDialogRequest request, SaveDialogDone done) override {
    auto* dialog =
        new SaveFileDialog(nullptr, QString(), QString::fromStdString(request.start_folder.string()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    // After the accept mode, which would give it Qt's default title.
    dialog->setWindowTitle(QString());
    dialog->setLabelText(QFileDialog::Accept, QString::fromUtf8(kSave));
    dialog->setLabelText(QFileDialog::Reject, QString::fromUtf8(kCancel));
    dialog->setLabelText(QFileDialog::FileName, QString::fromUtf8(kFileName));
    dialog->setLabelText(QFileDialog::LookIn, QString::fromUtf8(kLookIn));
    dialog->setLabelText(QFileDialog::FileType, QString::fromUtf8(kFileType));
    dialog->setDirectory(QString::fromStdString(request.start_folder.string()));
    dialog->selectFile(QString::fromStdString(request.suggested_name));

    // `finished` comes once, for a confirmation as for a cancel or a close.
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, done = std::move(done)](int result) mutable {
                       std::optional<std::filesystem::path> chosen;
                       if (result == QDialog::Accepted) {
                         const QString file = dialog->selectedFiles().value(0);
                         if (!file.isEmpty()) chosen = std::filesystem::path(file.toStdString());
                       }
                       SaveDialogDone answer = std::move(done);
                       done = nullptr;
                       try {
                         if (answer) answer(std::move(chosen));
                       } catch (...) {
                         // Nothing may unwind into Qt's event loop.
                       }
                     });
    // Shown, not run: open() would make it window-modal and exec() would nest
    // the event loop; the program's windows keep working while it is open.
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
  }
};

}  // namespace

std::unique_ptr<SaveDialog> make_qt_save_dialog() {
  return std::make_unique<QtSaveDialog>();
}

}  // namespace platform
