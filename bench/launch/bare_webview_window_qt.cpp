// The baseline of the Qt program's launch figures: one frameless 520 x 760
// window holding a Qt WebEngine view with a small page, shown at once, as the
// splash is.

#include <unistd.h>

#include <QApplication>
#include <QWebEngineView>
#include <cstdlib>

int main(int argc, char** argv) {
  // Chromium cannot sandbox its processes for root, as the program also knows.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowFlag(Qt::FramelessWindowHint);
  view.setFixedSize(520, 760);
  view.setHtml(
      QString::fromUtf8("<!doctype html><html><body style='background:#1e1f22;color:#fff'>"
                        "<p>Chargement…</p></body></html>"));
  view.show();
  return QApplication::exec();
}
