#pragma once
// The "app" URI scheme: every request under the application origin is
// answered from the embedded assets.

#include <webkit2/webkit2.h>

#include <memory>

#include "framework/assets.hpp"

namespace fw::gtk {

// Serves `assets` on `context`. Entries are decompressed off the main thread
// (the voice model is megabytes); the object must outlive every request it
// has taken, so its destructor waits for the requests in flight.
class AppScheme {
 public:
  AppScheme(WebKitWebContext* context, const AssetResolver& assets);
  ~AppScheme();
  AppScheme(const AppScheme&) = delete;
  AppScheme& operator=(const AppScheme&) = delete;

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  static void resolve_in_pool(gpointer job, gpointer self);

  const AssetResolver& assets_;
  GThreadPool* pool_ = nullptr;
};

}  // namespace fw::gtk
