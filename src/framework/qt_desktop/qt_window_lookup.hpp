#pragma once
// Finds the Qt widgets of a framework window: the Qt backend's own view of it,
// or else the top-level widget whose object name is the window's label; and
// the web view inside it.

#include <QWidget>

#include "framework/backend.hpp"

class QWebEngineView;

namespace fw::qt_desktop {

OpResult<QWidget*> qt_window_of(NativeWindow& window);
// The window's web view: the top-level widget itself or its first descendant view.
OpResult<QWebEngineView*> qt_web_view_of(NativeWindow& window);

}  // namespace fw::qt_desktop
