#pragma once
// The desktop's save-file dialog, as the downloads use it.
//
// A backend implements `open` with its toolkit's own file chooser
// (GtkFileChooserNative for GTK, a QFileDialog for Qt), shown without a title,
// without file-type filters and without an owner window:
// - `open` is called on the main thread and returns at once: the dialog is
//   shown non-modally and answers through its toolkit's response callback.
//   It never runs a nested event loop (no gtk_dialog_run, no QDialog::exec),
//   so the program's other windows and commands keep working meanwhile.
// - The dialog starts in `start_folder` with `suggested_name` in its name
//   field, and asks before replacing an existing file.
// - `done` is called exactly once, on the main thread: with the absolute path
//   the user confirmed (as the file system spells it), or with nothing when
//   the user cancels or closes the dialog. A dialog that goes away without an
//   answer (the toolkit shuts down) may simply drop `done`: the waiting side
//   takes a dropped callback for a cancel.
// Several dialogs may be open at once; each has its own `done`.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct SaveDialogRequest {
  std::filesystem::path start_folder;
  std::string suggested_name;  // valid UTF-8, no path separator
};

using SaveDialogDone = std::function<void(std::optional<std::filesystem::path> chosen)>;

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  virtual void open(SaveDialogRequest request, SaveDialogDone done) = 0;
};

// GTK's file chooser; GTK must be initialised (the GTK backend does it).
std::unique_ptr<SaveDialog> make_gtk_save_dialog();
// Qt's file dialog; the QApplication must exist (the Qt backend makes it).
std::unique_ptr<SaveDialog> make_qt_save_dialog();

}  // namespace platform
