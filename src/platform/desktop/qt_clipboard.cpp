/*
 * Reads the system clipboard's text through Qt for the ClipboardReader interface. It fails with a
 * French message when no application object exists or the clipboard holds no text.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/desktop/clipboard.hpp"

namespace platform {
namespace {

class QtClipboardReader final : public ClipboardReader {
 public:
  std::expected<std::string, std::string> read_text() override {
    // The clipboard is only asked for once an application object exists, since qGuiApp is null
    // before that.
    QClipboard* clipboard = qGuiApp != nullptr ? QGuiApplication::clipboard() : nullptr;
    if (clipboard == nullptr) return std::unexpected(std::string("presse-papiers indisponible"));
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) {
      return std::unexpected(std::string("aucun texte dans le presse-papiers"));
    }
    return data->text().toStdString();
  }
};

}  // namespace

std::unique_ptr<ClipboardReader> make_clipboard_reader() {
  return std::make_unique<QtClipboardReader>();
}

}  // namespace platform
