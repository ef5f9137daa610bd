// The baseline of the Qt program's launch figures: what the program shows,
// with nothing of its own. A frameless 520 x 760 Qt WebEngine window with a
// small page is shown at once, as the splash is; a frameless 1600 x 950 one
// loads its page hidden meanwhile and is shown a little after that page has
// loaded, then the small window closes, as the splash hands over to the main
// window.

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWebEngineView>
#include <cstdlib>

#include "bare_window_timing.hpp"

namespace {

QString page(const char* text) {
  return QString::fromUtf8("<!doctype html><html><body style='background:#1e1f22;color:#fff'><p>") +
         QString::fromUtf8(text) + QString::fromUtf8("</p></body></html>");
}

}  // namespace

int main(int argc, char** argv) {
  // Chromium cannot sandbox its processes for root, as the program also knows.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QApplication app(argc, argv);
  auto* splash = new QWebEngineView();
  splash->setAttribute(Qt::WA_DeleteOnClose);
  splash->setWindowFlag(Qt::FramelessWindowHint);
  splash->setFixedSize(bare_window::kSmallWidth, bare_window::kSmallHeight);
  splash->setHtml(page("Chargement…"));
  splash->show();

  QWebEngineView main;
  main.setWindowFlag(Qt::FramelessWindowHint);
  main.resize(bare_window::kLargeWidth, bare_window::kLargeHeight);
  QObject::connect(main.page(), &QWebEnginePage::loadFinished, &main, [&main, splash](bool) {
    QTimer::singleShot(bare_window::kShowLargeAfterLoadMs, &main, [&main, splash] {
      main.show();
      QTimer::singleShot(bare_window::kCloseSmallAfterMs, splash, &QWidget::close);
    });
  });
  main.setHtml(page("Bienvenue."));
  return QApplication::exec();
}
