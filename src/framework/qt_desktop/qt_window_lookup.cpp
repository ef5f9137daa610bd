/*
 * Resolves a framework window to its Qt widgets: first the Qt backend's own view when built with
 * that backend, then a top-level widget named after the window's label; qt_web_view_of takes that
 * widget or its first QWebEngineView descendant.
 */
#include "framework/qt_desktop/qt_window_lookup.hpp"

#include <QApplication>
#include <QWebEngineView>

#if TELVANOR_QT_BACKEND
#include "framework/qt/qt_window.hpp"
#endif

namespace fw::qt_desktop {

OpResult<QWidget*> qt_window_of(NativeWindow& window) {
#if TELVANOR_QT_BACKEND
  // The Qt backend's windows are their web views, shown as top-level widgets.
  if (auto* native = dynamic_cast<fw::qt::QtNativeWindow*>(&window)) {
    // A backend window whose view is gone counts as not open, without falling back to the name
    // search.
    if (native->view() != nullptr) return static_cast<QWidget*>(native->view());
    return std::unexpected("window \"" + window.label() + "\" is not an open Qt window");
  }
#endif
  // Any other top-level widget named after the window's label.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    const QString label = QString::fromStdString(window.label());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isWindow() && widget->objectName() == label) return widget;
    }
  }
  return std::unexpected("window \"" + window.label() + "\" is not an open Qt window");
}

OpResult<QWebEngineView*> qt_web_view_of(NativeWindow& window) {
  auto widget = qt_window_of(window);
  if (!widget) return std::unexpected(widget.error());
  if (auto* view = qobject_cast<QWebEngineView*>(*widget)) return view;
  // findChild searches recursively, so a view nested at any depth counts.
  if (auto* view = (**widget).findChild<QWebEngineView*>()) return view;
  return std::unexpected("window \"" + window.label() + "\" has no page");
}

}  // namespace fw::qt_desktop
