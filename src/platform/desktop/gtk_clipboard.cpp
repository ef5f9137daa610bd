/*
 * Reads the text of the CLIPBOARD selection through GTK's blocking wait call. It copies the
 * returned GLib string and frees it, and it reports a missing clipboard and a clipboard holding no
 * text as two separate errors.
 */
#include <gtk/gtk.h>

#include "platform/desktop/clipboard.hpp"

namespace platform {
namespace {

class GtkClipboardReader final : public ClipboardReader {
 public:
  std::expected<std::string, std::string> read_text() override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return std::unexpected(std::string("presse-papiers indisponible"));
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (text == nullptr) return std::unexpected(std::string("aucun texte dans le presse-papiers"));
    std::string result(text);
    g_free(text);
    return result;
  }
};

}  // namespace

std::unique_ptr<ClipboardReader> make_clipboard_reader() {
  return std::make_unique<GtkClipboardReader>();
}

}  // namespace platform
