/*
 * Finds, downloads, verifies and starts updates. UpdaterBuilder gathers the settings and
 * endpoints. Its build() checks the public key and that every endpoint is https, then makes an
 * Updater that shares its settings read-only. Updater::check fetches manifests endpoint by
 * endpoint and, for a newer version, returns an Update carrying the installer address, the
 * signature text and the same shared settings. Update::download_and_install streams the installer
 * into a file, checks its minisign signature, starts it and then ends the process.
 */
#include "framework/updater/updater.hpp"

#include <unistd.h>
#include <cstdio>

#include "framework/updater/minisign.hpp"

namespace fw::updater {
namespace {

// 1 << 20 is 1048576 bytes; it is passed to https_get as the limit on a manifest body.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
// Installers go to disk as they arrive; this only keeps a server that never
// stops sending from filling the disk.
constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{16} << 30;

// Flushes every C stdio stream and then ends with status 0 through _exit. _exit skips atexit
// handlers and static destructors, so the process ends right after the installer starts.
void exit_at_once() {
  std::fflush(nullptr);
  ::_exit(0);
}

TransportOptions transport_of(const UpdaterSettings& settings) {
  return TransportOptions{settings.options.ca_file, settings.user_agent};
}

// A key that the program sets in the options takes precedence over the one from the configuration.
const std::string& trusted_key(const UpdaterSettings& settings) {
  return settings.options.pubkey ? *settings.options.pubkey : settings.config.pubkey;
}

std::filesystem::path installer_root_of(const UpdaterSettings& settings) {
  return settings.options.installer_root.empty() ? default_installer_root(settings.identifier)
                                                 : settings.options.installer_root;
}

// 16 << 30 is 17179869184 bytes.
std::string too_large() {
  return "the installer is larger than " + std::to_string(kMaxInstallerBytes) + " bytes";
}

// Only https is accepted, both for manifest endpoints and for the installer address taken from a
// manifest.
std::expected<Url, std::string> https_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected("invalid address " + std::string(text) + ": " + url.error());
  if (url->scheme() != "https") {
    return std::unexpected("the address " + url->text() + " is not https; updates are only fetched over TLS");
  }
  return url;
}

}  // namespace

std::string platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// A configuration without plugins, or without an updater entry, is not an error: the defaults are
// returned. Once the entry exists, any member of the wrong type fails the whole read.
std::expected<UpdaterConfig, std::string> parse_updater_config(const OrderedJson& plugins) {
  UpdaterConfig config;
  if (!plugins.is_object() || !plugins.contains(kPluginName)) return config;
  const OrderedJson& settings = plugins.at(kPluginName);
  if (!settings.is_object()) return std::unexpected(std::string("the updater settings are not an object"));
  if (auto key = settings.find("pubkey"); key != settings.end()) {
    if (!key->is_string()) return std::unexpected(std::string("the updater's pubkey is not a string"));
    config.pubkey = key->get<std::string>();
  }
  if (auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
    if (!endpoints->is_array()) return std::unexpected(std::string("the updater's endpoints are not a list"));
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return std::unexpected(std::string("an updater endpoint is not a string"));
      config.endpoints.push_back(endpoint.get<std::string>());
    }
  }
  // installMode is read from the windows section. A mode that is not a string, or that
  // parse_install_mode does not recognise, is refused rather than left at the default.
  if (auto windows = settings.find("windows");
      windows != settings.end() && windows->contains("installMode")) {
    const auto& mode = windows->at("installMode");
    auto parsed = mode.is_string() ? parse_install_mode(mode.get<std::string>()) : std::nullopt;
    if (!parsed)
      return std::unexpected(std::string("the updater's install mode is not passive, basicUi or quiet"));
    config.install_mode = *parsed;
  }
  return config;
}

// ---- Update ---------------------------------------------------------------

std::expected<void, std::string> Update::download_and_install(const ChunkCallback& on_chunk,
                                                              const FinishCallback& on_finish) const {
  // Key, signature and address are all checked before the installer root is cleared or a file is
  // created.
  const UpdaterSettings& settings = *settings_;
  auto key = parse_encoded_public_key(trusted_key(settings));
  if (!key) return std::unexpected(key.error());
  auto signature = parse_encoded_signature(signature_);
  if (!signature) return std::unexpected(signature.error());
  auto url = https_url(download_url_);
  if (!url) return std::unexpected(url.error());

  const std::filesystem::path root = installer_root_of(settings);
  remove_older_installers(root);
  auto file = InstallerFile::create(root, url->file_name());
  if (!file) return std::unexpected("the installer cannot be prepared: " + file.error());

  // Prehashed signatures cover the file's digest, computed as it arrives;
  // legacy ones the whole file, read back once it is complete.
  const bool prehashed = signature->algorithm == SignatureAlgorithm::kPrehashed;
  Blake2bStream digest;
  std::uint64_t received = 0;
  const BodySink sink = [&](std::span<const std::uint8_t> chunk,
                            std::optional<std::uint64_t> announced) -> std::expected<void, std::string> {
    // received never exceeds kMaxInstallerBytes, so the subtraction cannot wrap. If a server
    // announces a total above the limit, the chunk is refused before it is written.
    if ((announced && *announced > kMaxInstallerBytes) || chunk.size() > kMaxInstallerBytes - received) {
      return std::unexpected(too_large());
    }
    if (auto written = file->write(chunk); !written) return written;
    received += chunk.size();
    // Hashing follows the write, so the digest covers exactly the bytes that went to the file, in
    // the same order.
    if (prehashed) digest.update(chunk);
    if (on_chunk) on_chunk(chunk.size(), announced);
    return {};
  };
  if (auto received_all =
          https_stream(url->text(), transport_of(settings), settings.options.download_stall_timeout, sink);
      !received_all) {
    return std::unexpected("download failed: " + received_all.error());
  }
  // on_finish runs once the whole body has arrived but before the flush and the signature check,
  // so it marks the end of the download, not success.
  if (on_finish) on_finish();
  if (auto flushed = file->flush(); !flushed)
    return std::unexpected("the installer cannot be prepared: " + flushed.error());

  if (prehashed) {
    if (auto verified = verify_prehashed_signature(*key, *signature, digest.digest()); !verified) {
      return std::unexpected(verified.error());
    }
  } else {
    // A legacy signature covers the raw file, so the complete file is mapped and checked in one
    // pass.
    auto bytes = file->map();
    if (!bytes) return std::unexpected("the installer cannot be checked: " + bytes.error());
    if (auto verified = verify_signature(*key, *signature, *bytes); !verified)
      return std::unexpected(verified.error());
  }
  // Only a verified file is sealed and started. If starting fails, the sealed file is discarded.
  auto kept = file->seal();
  if (!kept) return std::unexpected("the installer cannot be prepared: " + kept.error());
  if (auto started = start_installer(*kept, installer_arguments(settings.config.install_mode)); !started) {
    discard_installer(*kept);
    return std::unexpected(started.error());
  }
  // A program-supplied exit_process may return, in which case this function reports success. The
  // default exit never returns.
  if (settings.options.exit_process) {
    settings.options.exit_process();
  } else {
    exit_at_once();
  }
  return {};
}

// ---- Updater --------------------------------------------------------------

std::expected<std::optional<Update>, std::string> Updater::check() const {
  const UpdaterSettings& settings = *settings_;
  // Installers that were started earlier have done their work.
  remove_older_installers(installer_root_of(settings));
  // Holds the reason from the latest failing endpoint, so the final error names that reason. With
  // no endpoints the loop is skipped and this message is returned.
  std::string last_failure = "no update endpoint";
  for (const Url& endpoint : endpoints_) {
    auto body = https_get(endpoint.text(), transport_of(settings), timeout_, kMaxManifestBytes);
    // A failed request, or a manifest that does not parse, moves on to the next endpoint.
    if (!body) {
      last_failure = body.error();
      continue;
    }
    auto manifest = parse_release_manifest(*body);
    if (!manifest) {
      last_failure = manifest.error() + " (" + endpoint.text() + ")";
      continue;
    }
    // From here the first valid manifest decides the result. An equal or older version means no
    // update, and a missing target or bad installer entry is an error, with no fallback to later
    // endpoints.
    if (compare(manifest->version, settings.current_version) <= 0) return std::optional<Update>();
    auto entry = manifest->installers.find(settings.target);
    if (entry == manifest->installers.end()) {
      return std::unexpected("the release manifest offers no installer for " + settings.target);
    }
    auto download = https_url(entry->second.url);
    if (!download) return std::unexpected("the release manifest's installer: " + download.error());
    // The signature is parsed here so that a malformed one is reported at check time. Its text is
    // stored and parsed again at download.
    if (auto signature = parse_encoded_signature(entry->second.signature); !signature) {
      return std::unexpected("the release manifest's installer signature: " + signature.error());
    }
    Update update;
    update.version_ = manifest->version.to_string();
    update.current_version_ = settings.current_version.to_string();
    update.notes_ = std::move(manifest->notes);
    update.date_ = manifest->pub_date;
    update.download_url_ = download->text();
    update.signature_ = entry->second.signature;
    // The body has already parsed as valid JSON once, so this non-throwing parse gives the same
    // document.
    update.raw_json_ = Json::parse(*body, nullptr, false);
    update.settings_ = settings_;
    return std::optional<Update>(std::move(update));
  }
  return std::unexpected(last_failure);
}

// ---- UpdaterBuilder -------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings)
    : settings_(std::move(settings)), endpoints_(settings_.config.endpoints) {}

UpdaterBuilder UpdaterBuilder::failed(std::string reason) {
  UpdaterBuilder builder;
  builder.failure_ = std::move(reason);
  return builder;
}

// All URLs are checked before any is stored, so one non-https URL leaves the earlier endpoint list
// in place.
std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<Url> urls) {
  std::vector<std::string> accepted;
  for (const Url& url : urls) {
    if (url.scheme() != "https") {
      return std::unexpected("the endpoint " + url.text() +
                             " is not https; updates are only fetched over TLS");
    }
    accepted.push_back(url.text());
  }
  endpoints_ = std::move(accepted);
  return {};
}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds duration) {
  timeout_ = duration;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::target(std::string target) {
  settings_.target = std::move(target);
  return *this;
}

// A failure recorded by failed() is reported first. The key is parsed only to prove it is usable,
// and each endpoint text is turned into a Url here, so a bad configured endpoint surfaces at build
// time.
std::expected<Updater, std::string> UpdaterBuilder::build() const {
  if (failure_) return std::unexpected(*failure_);
  if (auto key = parse_encoded_public_key(trusted_key(settings_)); !key) {
    return std::unexpected("the updater's public key is unusable: " + key.error());
  }
  if (endpoints_.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  Updater updater;
  for (const std::string& text : endpoints_) {
    auto url = https_url(text);
    if (!url) return std::unexpected(url.error());
    updater.endpoints_.push_back(std::move(*url));
  }
  // The settings are copied into one shared immutable object that the Updater and every Update it
  // makes point to.
  updater.settings_ = std::make_shared<const UpdaterSettings>(settings_);
  updater.timeout_ = timeout_;
  return updater;
}

}  // namespace fw::updater
