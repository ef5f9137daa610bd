/*
 * Menu toolkit for Qt windows: popup fills a new QMenu with fill_qt_menu over the window
 * qt_window_of finds and shows it at the cursor or at a given point; edit sends an editing command
 * to the window's web page; toggle_fullscreen flips the window's full-screen state; show_about
 * opens a non-modal rich-text box built from the escaped about fields.
 */
#include "framework/qt_desktop/qt_menu_toolkit.hpp"

#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "framework/qt_desktop/qt_menu_builder.hpp"
#include "framework/qt_desktop/qt_window_lookup.hpp"

namespace fw::qt_desktop {
namespace {

QWebEnginePage::WebAction web_action(EditCommand command) {
  switch (command) {
    case EditCommand::kCopy:
      return QWebEnginePage::Copy;
    case EditCommand::kCut:
      return QWebEnginePage::Cut;
    case EditCommand::kPaste:
      return QWebEnginePage::Paste;
    case EditCommand::kSelectAll:
      return QWebEnginePage::SelectAll;
    case EditCommand::kUndo:
      return QWebEnginePage::Undo;
    case EditCommand::kRedo:
      return QWebEnginePage::Redo;
  }
  // Reached only for a value outside the enum's named cases, which falls back to Copy.
  return QWebEnginePage::Copy;
}

QString escaped(const std::string& text) {
  return QString::fromStdString(text).toHtmlEscaped();
}

// The about box's text; everything the configuration gives is escaped, and only
// a web address becomes a link.
QString about_text(const AboutInfo& about) {
  QString text = QStringLiteral("<h3>%1 %2</h3>").arg(escaped(about.name), escaped(about.version));
  if (about.comments) text += QStringLiteral("<p>%1</p>").arg(escaped(*about.comments));
  if (about.website) {
    const QString site = escaped(*about.website);
    const bool web = about.website->starts_with("https://") || about.website->starts_with("http://");
    text += web ? QStringLiteral("<p><a href=\"%1\">%1</a></p>").arg(site)
                : QStringLiteral("<p>%1</p>").arg(site);
  }
  if (!about.authors.empty()) {
    QStringList authors;
    for (const auto& author : about.authors) authors << escaped(author);
    // Authors are listed one per line, joined with <br>.
    text += QStringLiteral("<p>%1</p>").arg(authors.join(QStringLiteral("<br>")));
  }
  if (about.copyright) text += QStringLiteral("<p><small>%1</small></p>").arg(escaped(*about.copyright));
  return text;
}

}  // namespace

OpResult<> QtMenuToolkit::popup(const std::shared_ptr<MenuNode>& menu, NativeWindow& window,
                                std::optional<PopupPosition> at, MenuActivation activate) {
  auto widget = qt_window_of(window);
  if (!widget) return std::unexpected(widget.error());
  QWidget* toplevel = *widget;
  // A hidden window has no place on screen to anchor the menu.
  if (!toplevel->isVisible()) return std::unexpected("window \"" + window.label() + "\" is not shown");
  // Without a given position the menu opens at the cursor, on the window's screen.
  QPoint where = QCursor::pos(toplevel->screen());
  if (at) {
    // A physical position is divided by the device pixel ratio to get Qt's logical coordinates:
    // (300, 150) at ratio 1.5 becomes (200, 100) within the window, then mapped to the screen.
    const double scale = at->logical ? 1.0 : toplevel->devicePixelRatioF();
    where = toplevel->mapToGlobal(QPoint(static_cast<int>(at->x / scale), static_cast<int>(at->y / scale)));
  }
  // Parented to the window, so it is also deleted if the window goes first.
  auto* shown = new QMenu(toplevel);
  fill_qt_menu(*shown, *menu, activate);
  // The picked item is triggered after the menu hides; the menu goes once the
  // event loop is back.
  QObject::connect(shown, &QMenu::aboutToHide, shown, &QObject::deleteLater, Qt::QueuedConnection);
  shown->popup(where);
  return {};
}

OpResult<> QtMenuToolkit::edit(NativeWindow& window, EditCommand command) {
  auto view = qt_web_view_of(window);
  if (!view) return std::unexpected(view.error());
  (**view).page()->triggerAction(web_action(command));
  return {};
}

OpResult<> QtMenuToolkit::toggle_fullscreen(NativeWindow& window) {
  auto widget = qt_window_of(window);
  if (!widget) return std::unexpected(widget.error());
  (**widget).setWindowState((**widget).windowState() ^ Qt::WindowFullScreen);
  return {};
}

OpResult<> QtMenuToolkit::show_about(const AboutInfo& about) {
  // No parent: WA_DeleteOnClose frees the box once it is closed.
  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->setWindowTitle(QString::fromStdString(about.name));
  box->setTextFormat(Qt::RichText);
  box->setText(about_text(about));
  box->setStandardButtons(QMessageBox::Close);
  // Makes the text selectable and its link clickable.
  box->setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Shown, not run: the program's own loop serves it.
  box->show();
  return {};
}

}  // namespace fw::qt_desktop
