#include "framework/qt/quiet_logging.hpp"

#include <QLoggingCategory>
#include <QtGlobal>

namespace fw::qt {
namespace {

void drop_message(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

void quiet_toolkit_logging() {
  QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
  qInstallMessageHandler(drop_message);
}

}  // namespace fw::qt
