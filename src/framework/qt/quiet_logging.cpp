#include "framework/qt/quiet_logging.hpp"

#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "framework/app.hpp"

namespace fw::qt {
namespace {

// Qt's platform plugin says why it cannot start in a warning and then ends
// the process with a fatal message that gives no cause.
constexpr const char* kStartingRules = "*.debug=false\n*.info=false\n*.warning=false\nqt.qpa.*.warning=true";
constexpr const char* kRunningRules = "*.debug=false\n*.info=false\n*.warning=false";

std::atomic<bool> starting{false};
std::mutex platform_note_mutex;
std::string platform_note;  // Qt's last warning about its platform while it starts

// One line: Qt's messages may hold line breaks.
std::string one_line(const QString& message) {
  std::string text = message.simplified().toStdString();
  return text.empty() ? std::string("(no message)") : text;
}

void handle_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
  switch (type) {
    case QtFatalMsg: {
      if (!starting.load()) {
        std::fprintf(stderr, "Qt fatal: %s\n", one_line(message).c_str());
        return;  // Qt aborts
      }
      std::string cause;
      {
        std::lock_guard<std::mutex> hold(platform_note_mutex);
        if (!platform_note.empty()) cause = platform_note + ": ";
      }
      std::fprintf(stderr, "%s%s%s\n", kRunFailurePrefix, cause.c_str(), one_line(message).c_str());
      std::fflush(stderr);
      ::_exit(kRunFailureExitCode);
    }
    case QtCriticalMsg:
      std::fprintf(stderr, "Qt critical: %s\n", one_line(message).c_str());
      return;
    case QtWarningMsg:
      if (starting.load()) {
        std::lock_guard<std::mutex> hold(platform_note_mutex);
        platform_note = one_line(message);
      }
      return;
    default:
      return;
  }
}

}  // namespace

void quiet_toolkit_logging() {
  starting.store(true);
  QLoggingCategory::setFilterRules(QString::fromLatin1(kStartingRules));
  qInstallMessageHandler(handle_message);
}

void toolkit_started() {
  starting.store(false);
  QLoggingCategory::setFilterRules(QString::fromLatin1(kRunningRules));
}

}  // namespace fw::qt
