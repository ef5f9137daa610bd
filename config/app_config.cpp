/*
 * Builds the application's configuration, its package information and its page origin from
 * compile-time constants, fresh on each call. app_config assembles the identity, the splash and
 * main windows, the build and bundle settings and the updater plugin block. The identifier comes
 * from the reversed web host. The version and the development address are parsed, and either one
 * throws std::runtime_error when it fails. The updater block points at the manifest on the web
 * host and carries the public key file base64-encoded.
 */
#include "config/app_config.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "framework/context.hpp"

namespace config {

namespace {

constexpr std::string_view kAuthors = "L’équipe Telvanor";
constexpr std::string_view kDevelopmentUrl = "http://localhost:1420/";
constexpr std::string_view kFrontendDist = "../dist";
constexpr std::string_view kBundleIcon = "icons/icon.ico";
constexpr std::string_view kUpdateManifestPath = "/releases/latest.json";

// The minisign public key that release signatures are checked against, as
// the key file reads (config/updater-public-key.pub holds the same text).
// Its secret half never enters the repository.
constexpr std::string_view kUpdaterPublicKeyFile =
    "untrusted comment: minisign public key: 105AFED53FC55AAC\n"
    "RWSsWsU/1f5aENu+NWCjhioAAf6oERlE6Qc11sPsIK+ADQBtA25TZ9JD\n";

// "telvanor.chat" → "chat.telvanor".
std::string reversed_domain(std::string_view host) {
  // Labels are taken from the right, one per loop: rfind finds the last dot, the label after it is
  // appended, and the host shrinks to the part before it. An empty host returns an empty string.
  std::string out;
  while (!host.empty()) {
    const std::size_t dot = host.rfind('.');
    const std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (!out.empty()) out += '.';
    out += label;
    host = dot == std::string_view::npos ? std::string_view{} : host.substr(0, dot);
  }
  return out;
}

fw::SemVer parsed_version() {
  auto version = fw::SemVer::parse(kVersion);
  if (!version) throw std::runtime_error("invalid application version " + std::string(kVersion));
  return *version;
}

// The development address goes through the URL parser once, so that a typo
// stops the build of the context instead of a page load much later.
std::string parsed_development_url() {
  struct Cleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  // The deleter frees the handle on every return and throw below.
  std::unique_ptr<CURLU, Cleanup> url(curl_url());
  if (!url) throw std::bad_alloc();
  const std::string text(kDevelopmentUrl);
  // A failed parse throws, so app_config never yields an address libcurl rejects.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    throw std::runtime_error("invalid development address " + text);
  }
  // curl_url_get allocates the normalised text, which is copied and then released with curl_free.
  char* normalised = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &normalised, 0) != CURLUE_OK || normalised == nullptr) {
    throw std::runtime_error("invalid development address " + text);
  }
  std::string result(normalised);
  curl_free(normalised);
  return result;
}

fw::WindowConfig splash_window() {
  fw::WindowConfig window;
  window.label = kSplashWindowLabel;
  window.url = "splash.html";
  window.title = kProductName;
  window.width = 520;
  window.height = 760;
  window.center = true;
  window.resizable = false;
  window.transparent = true;
  window.visible = true;
  window.decorations = false;
  window.skip_taskbar = true;
  window.shadow = false;
  return window;
}

fw::WindowConfig main_window() {
  fw::WindowConfig window;
  window.label = kMainWindowLabel;
  window.url = "index.html";
  window.title = kProductName;
  window.width = 1600;
  window.height = 950;
  window.min_width = 1200;
  window.min_height = 760;
  window.center = true;
  window.resizable = true;
  window.transparent = false;
  window.visible = false;      // shown when the splash hands over
  window.decorations = false;  // the web interface draws its own title bar
  window.skip_taskbar = false;
  window.shadow = true;
  return window;
}

fw::OrderedJson updater_settings() {
  // Ordered JSON keeps its keys in insertion order, and the result nests the settings under
  // plugins.updater.
  fw::OrderedJson updater = fw::OrderedJson::object();
  updater["endpoints"] =
      fw::OrderedJson::array({"https://" + std::string(kWebSiteHost) + std::string(kUpdateManifestPath)});
  // The whole key file, comment line included, is base64-encoded as one text.
  updater["pubkey"] = base::base64_encode(kUpdaterPublicKeyFile);
  fw::OrderedJson windows = fw::OrderedJson::object();
  windows["installMode"] = "passive";
  updater["windows"] = std::move(windows);
  fw::OrderedJson plugins = fw::OrderedJson::object();
  plugins["updater"] = std::move(updater);
  return plugins;
}

}  // namespace

std::string page_origin() {
  fw::AppConfig pages;
  pages.dev_url = std::string(kDevelopmentUrl);
  pages.use_dev_server = kUseDevelopmentServer;
  return fw::page_origin(pages);
}

fw::AppConfig app_config() {
  fw::AppConfig config;
  config.product_name = kProductName;
  config.version = parsed_version();
  // With the web host "telvanor.chat" this gives "chat.telvanor.desktop".
  config.identifier = reversed_domain(kWebSiteHost) + ".desktop";
  config.windows = {splash_window(), main_window()};
  config.frontend_dist = kFrontendDist;
  // Parsed on each call, so app_config throws here when the address is invalid.
  config.dev_url = parsed_development_url();
  config.use_dev_server = kUseDevelopmentServer;
  config.bundle_icons = {std::string(kBundleIcon)};
  config.plugins = updater_settings();
  config.csp = std::nullopt;
  config.freeze_prototype = false;
  config.with_global_api = true;
  return config;
}

fw::PackageInfo package_info() {
  fw::PackageInfo info;
  info.product_name = kProductName;
  // Parsed again here, so package_info can throw in the same way app_config does.
  info.version = parsed_version();
  info.authors = kAuthors;
  info.description = kProductName;
  info.crate_name = kInternalName;
  return info;
}

}  // namespace config
