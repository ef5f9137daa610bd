#pragma once
// The "app" URL scheme: every request under the application origin is
// answered from the embedded assets.

#include <QThreadPool>
#include <QWebEngineUrlSchemeHandler>

#include "framework/assets.hpp"

namespace fw::qt {

// Registers the scheme with Qt WebEngine (host syntax, secure, local access,
// CORS). Must run before the application object exists; false otherwise.
bool register_app_scheme();

// Entries are decompressed off the main thread (the voice model is
// megabytes); the destructor waits for the requests in flight.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const AssetResolver& assets, QObject* parent);
  ~AppSchemeHandler() override;
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetResolver& assets_;
  QThreadPool pool_;
};

}  // namespace fw::qt
