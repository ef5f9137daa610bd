#include "framework/qt/web_page.hpp"

#include <QCloseEvent>
#include <QWebEngineNewWindowRequest>

namespace fw::qt {

QString BridgeObject::post(const QString& text) {
  try {
    if (receiver_) return receiver_(text);
  } catch (...) {
  }
  return {};
}

void BridgeObject::hello() {
  try {
    if (greeting_) greeting_();
  } catch (...) {
  }
}

AppPage::AppPage(QWebEngineProfile* profile, PageHooks hooks, QObject* parent)
    : QWebEnginePage(profile, parent), hooks_(std::move(hooks)) {
  // createWindow answers no page, so every new-window request lands here and,
  // left unanswered, fails.
  connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    try {
      if (hooks_.new_window) hooks_.new_window(request.requestedUrl());
    } catch (...) {
    }
  });
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
  if (!is_main_frame || !hooks_.main_frame_navigation) return true;
  try {
    return hooks_.main_frame_navigation(url);
  } catch (...) {
    return false;
  }
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
  return nullptr;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                       const QString&) {
  // The page's console is not the program's standard error.
  try {
    if (hooks_.console_message) hooks_.console_message(message);
  } catch (...) {
  }
}

void AppView::closeEvent(QCloseEvent* event) {
  bool close = true;
  try {
    if (on_close_) close = on_close_();
  } catch (...) {
  }
  if (close) {
    event->accept();
  } else {
    event->ignore();
  }
}

bool AppView::event(QEvent* event) {
  // Qt makes the window anew when the page's first view needs another kind
  // of surface; what we set on the old one is lost with it.
  if (event->type() == QEvent::WinIdChange && on_native_window_) {
    try {
      on_native_window_();
    } catch (...) {
    }
  }
  return QWebEngineView::event(event);
}

}  // namespace fw::qt
