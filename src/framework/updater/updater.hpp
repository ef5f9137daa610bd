#pragma once
// The framework's updater: a builder that starts from the "updater" plugin
// settings of the configuration, a check of the release manifest over HTTPS,
// and the download, signature check and start of the installer.
//
// The trust it works with (the signature key, and the certificate authorities
// that HTTPS is checked against) comes from the program: neither a page nor a
// manifest can change it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/config.hpp"
#include "framework/net/url.hpp"
#include "framework/updater/https_client.hpp"
#include "framework/updater/installer.hpp"
#include "framework/updater/release_manifest.hpp"

namespace fw::updater {

using net::Url;

inline constexpr const char* kPluginName = "updater";

// The plugin settings of the configuration.
struct UpdaterConfig {
  std::string pubkey;  // base64 of a minisign public-key file
  std::vector<std::string> endpoints;
  InstallMode install_mode = InstallMode::kPassive;
};

// Reads `plugins.updater`; absent settings leave the defaults.
std::expected<UpdaterConfig, std::string> parse_updater_config(const OrderedJson& plugins);

// What the program (never a page or a manifest) decides about trust and place.
struct UpdaterOptions {
  std::string ca_file;                   // empty: the system's trust roots
  std::optional<std::string> pubkey;     // replaces the configured key when set
  std::filesystem::path installer_root;  // empty: default_installer_root()
  std::chrono::seconds download_stall_timeout{60};
  // Ends the process once the installer runs (default: exit status 0 at once).
  std::function<void()> exit_process;
};

// The platform target whose installer the manifest must offer ("linux-x86_64").
std::string platform_target();

// Everything one updater works from.
struct UpdaterSettings {
  UpdaterConfig config;
  UpdaterOptions options;
  SemVer current_version;
  std::string identifier;
  std::string user_agent;
  std::string target = platform_target();
};

// Called for each received chunk: its length and the announced total.
using ChunkCallback =
    std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;
using FinishCallback = std::function<void()>;

// An offered release. Holds everything its download and installation need.
class Update {
 public:
  const std::string& version() const { return version_; }
  const std::string& current_version() const { return current_version_; }
  const std::optional<std::string>& notes() const { return notes_; }
  const std::optional<ReleaseDate>& date() const { return date_; }
  const std::string& download_url() const { return download_url_; }
  // The manifest as the endpoint served it.
  const Json& raw_json() const { return raw_json_; }

  // Downloads the installer into its private file (no time limit, but fewer
  // than 1 byte a second for the stall time gives up), checks its signature,
  // and starts it, then ends the process.
  // Returns only on failure, with the reason.
  std::expected<void, std::string> download_and_install(const ChunkCallback& on_chunk,
                                                        const FinishCallback& on_finish) const;

 private:
  friend class Updater;
  std::string version_;
  std::string current_version_;
  std::optional<std::string> notes_;
  std::optional<ReleaseDate> date_;
  std::string download_url_;
  std::string signature_;
  Json raw_json_;
  std::shared_ptr<const UpdaterSettings> settings_;
};

class Updater {
 public:
  // Reads the manifest from the endpoints in order (the first that answers a
  // valid manifest counts); nothing when it offers no newer version.
  std::expected<std::optional<Update>, std::string> check() const;

 private:
  friend class UpdaterBuilder;
  std::shared_ptr<const UpdaterSettings> settings_;
  std::vector<Url> endpoints_;
  std::chrono::milliseconds timeout_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterSettings settings);
  // An error made before building (for instance no updater plugin).
  static UpdaterBuilder failed(std::string reason);

  // Replaces the configured endpoints; refuses any that is not https.
  std::expected<void, std::string> endpoints(std::vector<Url> urls);
  // Bounds each manifest request.
  UpdaterBuilder& timeout(std::chrono::milliseconds duration);
  // The platform whose installer is looked for in the manifest.
  UpdaterBuilder& target(std::string target);
  std::expected<Updater, std::string> build() const;

 private:
  UpdaterBuilder() = default;
  std::optional<std::string> failure_;
  UpdaterSettings settings_;
  std::vector<std::string> endpoints_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
};

// The builder of the application's updater plugin.
UpdaterBuilder updater_builder(App& app);

// The plugin: reads its settings from the configuration when the application
// is built.
std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options = {});

}  // namespace fw::updater
