#include "framework/qt_desktop/own_clipboard.hpp"

#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace fw::qt_desktop {
namespace {

// Whether a window of this process's display connection owns CLIPBOARD now.
// Qt's own idea of it is only brought up to date by its event loop, which is
// not running while the reader waits; the server is asked instead, and the
// owner window's id tells whose it is (ids come from each client's own range).
bool connection_owns_clipboard(xcb_connection_t* connection) {
  static constexpr char kName[] = "CLIPBOARD";
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr),
      &free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
      &free);
  if (!owner || owner->owner == XCB_WINDOW_NONE) return false;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  return (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

}  // namespace

std::optional<std::expected<std::string, std::string>> own_clipboard_text() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
  if (!connection_owns_clipboard(x11->connection())) return std::nullopt;
  // Qt hands its own clipboard over from memory, without a round trip through
  // the display and without running its loop.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
  if (data == nullptr || !data->hasText()) return std::unexpected(std::string());
  return data->text().toStdString();
}

}  // namespace fw::qt_desktop
