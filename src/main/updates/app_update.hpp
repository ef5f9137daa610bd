#pragma once
// Application updates: the check that remembers an offered release, and its
// installation with progress events.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.hpp"
#include "framework/app.hpp"
#include "framework/updater/updater.hpp"

namespace telvanor {

inline constexpr const char* kUpdateLocked = "Le module de mise à jour est verrouillé.";
inline constexpr const char* kNoPendingUpdate = "Aucune mise à jour en attente.";
inline constexpr const char* kInvalidEndpoint = "Endpoint de mise à jour invalide ({}) : {}";
inline constexpr const char* kEndpointsRefused = "Impossible de configurer les endpoints de mise à jour : ";
inline constexpr const char* kUpdaterNotBuilt = "Impossible d’initialiser la recherche de mise à jour : ";
inline constexpr const char* kCheckFailed = "Recherche de mise à jour impossible : ";
inline constexpr const char* kInstallFailed = "Installation de la mise à jour impossible : ";

inline constexpr const char* kDownloadProgressEvent = "app-update://download-progress";
inline constexpr std::chrono::seconds kManifestTimeout{20};

// The release offered by the last check, until an installation takes it.
struct PendingAppUpdate {
  base::Mutex<std::optional<fw::updater::Update>> update;
};

struct AppUpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};
fw::OrderedJson to_json(const AppUpdateInfo& info);

// "2026-03-01 14:30:15.25 +02:00:00": the date, the time with the fraction's
// trailing zeros dropped (at least one digit), and the offset as written.
std::string format_pub_date(const fw::updater::ReleaseDate& date);

struct UpdateDownloadProgress {
  std::string kind;  // "started", "progress" or "finished"
  std::optional<std::uint64_t> chunk_length;
  std::optional<std::uint64_t> content_length;
  std::optional<std::uint64_t> downloaded;
  std::optional<double> progress_percent;
};
fw::OrderedJson to_json(const UpdateDownloadProgress& progress);

using ProgressSink = std::function<void(const UpdateDownloadProgress&)>;

// The chunk callback of one installation: a byte counter and a started flag.
class DownloadProgress {
 public:
  explicit DownloadProgress(ProgressSink sink) : sink_(std::move(sink)) {}
  void on_chunk(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length);

 private:
  ProgressSink sink_;
  std::uint64_t downloaded_ = 0;
  bool started_ = false;
};

// The "finished" event.
UpdateDownloadProgress download_finished();

// Events that go to every webview; one that cannot be sent is dropped.
ProgressSink progress_events(fw::App& app);

// Trimmed, non-blank elements as absolute URLs, in order; the first that is
// not one stops with the invalid-endpoint sentence.
std::expected<std::vector<fw::net::Url>, std::string> parse_update_endpoints(
    const std::vector<std::string>& endpoints);

std::expected<std::optional<AppUpdateInfo>, std::string> check_app_update(fw::App& app,
                                                                          PendingAppUpdate& pending,
                                                                          std::vector<std::string> endpoints,
                                                                          std::string pubkey);

// On success the process ends before this returns.
std::expected<void, std::string> install_app_update(fw::App& app, PendingAppUpdate& pending);

}  // namespace telvanor
