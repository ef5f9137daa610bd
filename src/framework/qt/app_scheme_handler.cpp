/*
 * Serves the application's own URL scheme to Qt WebEngine: register_app_scheme declares it before
 * the application object exists, and AppSchemeHandler answers each request. Origin, initiator and
 * method are checked on the calling thread. The path is then resolved from the assets on the
 * handler's pool, and the reply goes back through a queued call on the application object. A
 * QPointer carries the job across, so a job dropped meanwhile is skipped.
 */
#include "framework/qt/app_scheme_handler.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <optional>

#include "framework/app_origin.hpp"
#include "framework/context.hpp"

namespace fw::qt {

bool register_app_scheme() {
  // A scheme that is already registered is reported as success, so repeated calls are allowed.
  if (!QWebEngineUrlScheme::schemeByName(kAppScheme).name().isEmpty()) return true;
  if (QCoreApplication::instance() != nullptr) return false;
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
  return true;
}

AppSchemeHandler::AppSchemeHandler(const AssetResolver& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {
  // At most four assets are resolved at once.
  pool_.setMaxThreadCount(4);
}

AppSchemeHandler::~AppSchemeHandler() {
  pool_.waitForDone();
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  // Only the one application host is served, and only to be read.
  if (!is_app_origin_uri(url.toString(QUrl::FullyEncoded).toStdString())) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // A frame of another origin gets nothing of the application's: neither
  // its files nor its page as the window's new document. Aborted, so that
  // no error page replaces the document the window has.
  const QUrl initiator = job->initiator();
  if (!initiator.isEmpty() && !is_app_origin_uri(initiator.toString(QUrl::FullyEncoded).toStdString())) {
    job->fail(QWebEngineUrlRequestJob::RequestAborted);
    return;
  }
  if (job->requestMethod() != "GET" && job->requestMethod() != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  QPointer<QWebEngineUrlRequestJob> pending(job);
  // The job may be deleted by WebEngine before this task ends, so only the QPointer and a copy of
  // the path are captured.
  pool_.start([this, pending, path] {
    std::optional<AssetResponse> answer;
    try {
      answer = assets_.resolve(path);
    } catch (...) {
      answer.reset();
    }
    // Kept in a shared_ptr so that the copyable lambda below can carry the result to the main
    // thread.
    auto body = std::make_shared<std::optional<AssetResponse>>(std::move(answer));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [pending, body] {
          if (pending.isNull()) return;  // the page gave the request up
          if (!*body) {
            pending->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
          }
          const AssetResponse& response = **body;
          // Parented to the job, the buffer is freed together with it.
          auto* buffer = new QBuffer(pending.data());
          buffer->setData(reinterpret_cast<const char*>(response.body.data()),
                          static_cast<qsizetype>(response.body.size()));
          buffer->open(QIODevice::ReadOnly);
          pending->reply(QByteArray::fromStdString(response.mime_type), buffer);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace fw::qt
