#include <gtk/gtk.h>

#include "platform/desktop/save_dialog.hpp"

namespace platform {
namespace {

// One open dialog: owns the chooser and the answer until the response.
struct OpenDialog {
  GtkFileChooserNative* chooser = nullptr;
  SaveDialogDone done;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Local files only (the chooser's default), so a confirmed name has a path.
    if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)); filename != nullptr) {
      chosen = std::filesystem::path(filename);
      g_free(filename);
    }
  }
  SaveDialogDone done = std::move(open->done);
  g_object_unref(open->chooser);  // frees `open` through the handler's destroy notify
  try {
    if (done) done(std::move(chosen));
  } catch (...) {
    // Nothing may unwind into GTK.
  }
}

class GtkSaveDialog final : public SaveDialog {
 public:
  void open(SaveDialogRequest request, SaveDialogDone done) override {
    // No title and no owner window; the buttons speak the interface's language.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Enregistrer", "_Annuler");
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(as_chooser, TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    gtk_file_chooser_set_current_folder(as_chooser, request.start_folder.c_str());
    gtk_file_chooser_set_current_name(as_chooser, request.suggested_name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);

    auto* open = new OpenDialog{chooser, std::move(done)};
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(on_response), open,
        [](gpointer data, GClosure*) { delete static_cast<OpenDialog*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

}  // namespace

std::unique_ptr<SaveDialog> make_gtk_save_dialog() {
  return std::make_unique<GtkSaveDialog>();
}

}  // namespace platform
