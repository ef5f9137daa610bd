#pragma once
// The Qt widgets of one application window: the top-level web view, its page
// with the navigation and permission rules, and the object that the bridge's
// isolated world reaches through the web channel.

#include <QObject>
#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

namespace fw::qt {

// The only object of the bridge's web channel.
class BridgeObject final : public QObject {
  Q_OBJECT

 public:
  using Receiver = std::function<QString(const QString& text)>;
  using Greeting = std::function<void()>;
  BridgeObject(Receiver receiver, Greeting greeting, QObject* parent)
      : QObject(parent), receiver_(std::move(receiver)), greeting_(std::move(greeting)) {}

  // One call, as the bridge's isolated world words it (see bridge_message.hpp).
  // Answers the call's answer when it is known before this returns, as the
  // page reads it; otherwise an empty text, and the answer follows as script.
  Q_INVOKABLE QString post(const QString& text);
  // A new document's bridge is connected; its calls follow.
  Q_INVOKABLE void hello();

 private:
  Receiver receiver_;
  Greeting greeting_;
};

struct PageHooks {
  // A top-level navigation about to start: true lets it happen.
  std::function<bool(const QUrl& url)> main_frame_navigation;
  // A page asked for a new window at `url`; it is never opened here.
  std::function<void(const QUrl& url)> new_window;
  // A console message of the page (the test control channel's answers).
  std::function<void(const QString& message)> console_message;
};

class AppPage final : public QWebEnginePage {
 public:
  AppPage(QWebEngineProfile* profile, PageHooks hooks, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  PageHooks hooks_;
};

// A top-level window that is its web view.
class AppView final : public QWebEngineView {
 public:
  // Answers a close request from the window manager: true lets the window close.
  using CloseHook = std::function<bool()>;
  // Called when the view gets a new native window, before it is mapped.
  using NativeWindowHook = std::function<void()>;
  AppView(CloseHook on_close, NativeWindowHook on_native_window)
      : on_close_(std::move(on_close)), on_native_window_(std::move(on_native_window)) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  CloseHook on_close_;
  NativeWindowHook on_native_window_;
};

}  // namespace fw::qt
