#pragma once
// What the updater's integration tests run against: a certificate authority
// of their own, a real HTTPS server on loopback, an application on the
// headless backend whose updater trusts that authority and a test key.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/json/json.hpp"
#include "main/updates/app_update.hpp"
#include "test_signer.hpp"

namespace telvanor::testing {

// A fresh private folder, removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The test authority and the server certificate it signed (made once per run).
struct TestAuthority {
  std::filesystem::path ca_file;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
  static const TestAuthority& get();
};

// The loopback server of https_server.py; `routes` is read for each request.
class HttpsServer {
 public:
  // `plain`: http only; `mixed`: https and http on the same port.
  explicit HttpsServer(bool plain = false, bool mixed = false);
  ~HttpsServer();
  void set_routes(const fw::Json& routes);
  std::string url(const std::string& path) const;  // "https://127.0.0.1:PORT/path"
  std::vector<std::string> requests() const;       // paths asked for so far
  // "SCHEME PATH AUTHORIZATION" ("-" for none) of each request so far.
  std::vector<std::string> request_headers() const;
  // "http://127.0.0.1:PORT/path" on the same port (a mixed server's plain side).
  std::string plain_url(const std::string& path) const;

 private:
  TempFolder folder_;
  bool plain_;
  int port_ = 0;
  int pid_ = -1;
  int stdin_fd_ = -1;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A shell-script installer that writes its arguments, one a line, to `record`.
std::string recording_installer(const std::filesystem::path& record);

// A release manifest of `version` offering `url` with `signature` for this platform.
fw::Json release_manifest(const std::string& version, const std::string& url, const std::string& signature);

// An application with the updater plugin and `PendingAppUpdate`, on the
// headless backend.
class UpdateApp {
 public:
  // `endpoints` replace the configured ones (which name the real service).
  UpdateApp(const TestSigner& trusted, const std::filesystem::path& installer_root,
            std::vector<std::string> endpoints = {});
  ~UpdateApp();
  fw::App& app() { return *app_; }
  PendingAppUpdate& pending() { return *pending_; }
  // The "app-update://download-progress" payloads delivered to "main" so far.
  std::vector<std::string> progress_events();
  // The payloads of any event delivered to "main".
  std::vector<std::string> events(const std::string& name);
  bool exited() const { return *exited_; }

 private:
  std::shared_ptr<PendingAppUpdate> pending_ = std::make_shared<PendingAppUpdate>();
  std::shared_ptr<bool> exited_ = std::make_shared<bool>(false);
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
};

}  // namespace telvanor::testing
