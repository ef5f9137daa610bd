/*
 * Pins the application's built-in configuration. The tests check the two windows in order with
 * their settings, the identity, version and security flags, and the updater plugin block with its
 * key order. They also check the embedded minisign public key against the copy in the source tree,
 * the default window icon and the package information. Each test reads fresh values from
 * config::app_config(), default_window_icon() or package_info(), so a change to any of these must
 * be mirrored here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/base64.hpp"
#include "config/app_config.hpp"
#include "test_files.hpp"

namespace {

// One row of expected window settings. Only fields that differ between the two windows are listed;
// fields shared by both are checked inline below.
struct ExpectedWindow {
  const char* label;
  const char* url;
  double width, height;
  std::optional<double> min_width, min_height;
  bool resizable, transparent, visible, decorations, skip_taskbar, shadow;
};

TEST(AppConfig, ListsSplashThenMainWithTheirSettings) {
  // Order matters: splashscreen must come first and main second.
  const ExpectedWindow expected[] = {
      {"splashscreen", "splash.html", 520, 760, std::nullopt, std::nullopt, false, true, true, false, true,
       false},
      {"main", "index.html", 1600, 950, 1200, 760, true, false, false, false, false, true},
  };
  const fw::AppConfig config = config::app_config();
  ASSERT_EQ(config.windows.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].label);
    const fw::WindowConfig& w = config.windows[i];
    const ExpectedWindow& e = expected[i];
    EXPECT_EQ(w.label, e.label);
    EXPECT_EQ(w.url, e.url);
    EXPECT_EQ(w.title, "Telvanor Desktop");
    EXPECT_EQ(w.width, e.width);
    EXPECT_EQ(w.height, e.height);
    EXPECT_EQ(w.min_width, e.min_width);
    EXPECT_EQ(w.min_height, e.min_height);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.resizable, e.resizable);
    EXPECT_EQ(w.transparent, e.transparent);
    EXPECT_EQ(w.visible, e.visible);
    EXPECT_EQ(w.decorations, e.decorations);
    EXPECT_EQ(w.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(w.shadow, e.shadow);
    // Settings that stay at the framework's defaults in both windows.
    EXPECT_TRUE(w.focus && w.focusable && w.create && w.maximizable && w.minimizable && w.closable &&
                w.drag_drop_enabled && w.allow_link_preview);
  }
}

TEST(AppConfig, IdentityBuildAndSecuritySettings) {
  const fw::AppConfig config = config::app_config();
  EXPECT_EQ(config.product_name, "Telvanor Desktop");
  EXPECT_EQ(config.version.major, 1u);
  EXPECT_EQ(config.version.minor, 6u);
  EXPECT_EQ(config.version.patch, 3u);
  EXPECT_TRUE(config.version.pre_release.empty());
  EXPECT_TRUE(config.version.build.empty());
  EXPECT_EQ(config.version.to_string(), "1.6.3");
  EXPECT_EQ(config.identifier, "chat.telvanor.desktop");
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.dev_url, "http://localhost:1420/");
  EXPECT_FALSE(config.use_dev_server);
  EXPECT_EQ(config.bundle_icons, std::vector<std::string>{"icons/icon.ico"});
  EXPECT_FALSE(config.csp.has_value());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_TRUE(config.with_global_api);
}

TEST(AppConfig, UpdaterSettingsHaveTheirShapeAndKeyOrder) {
  const fw::Json plugins = config::app_config().plugins;
  ASSERT_TRUE(plugins.is_object());
  ASSERT_EQ(plugins.size(), 1u);
  const fw::Json& updater = plugins.at("updater");
  std::vector<std::string> keys;
  for (auto it = updater.begin(); it != updater.end(); ++it) keys.push_back(it.key());
  // The JSON object's iteration order is checked, so the updater keys must stay in this order, not
  // merely be present.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater.at("endpoints"), fw::Json::array({"https://telvanor.chat/releases/latest.json"}));
  EXPECT_EQ(updater.at("windows"), fw::Json::parse(R"({"installMode":"passive"})"));
  EXPECT_TRUE(updater.at("pubkey").is_string());
}

// The key is a minisign public-key file: a comment naming the key id, then
// "Ed", the 8-byte id (little-endian) and the 32-byte Ed25519 key in base64.
TEST(AppConfig, UpdaterKeyIsAMinisignPublicKeyFile) {
  const std::string pubkey = config::app_config().plugins.at("updater").at("pubkey").get<std::string>();
  // 152 base64 characters decode to 114 bytes (152 / 4 × 3), which is the whole key file.
  ASSERT_EQ(pubkey.size(), 152u);
  const auto file = base::base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 114u);
  const std::string text(file->begin(), file->end());
  EXPECT_EQ(text, assets_test::read_text(TELVANOR_TEST_SOURCE_DIR "/config/updater-public-key.pub"));

  ASSERT_TRUE(text.ends_with('\n'));
  const std::size_t newline = text.find('\n');
  // Exactly two newlines, one after the comment and one after the key line. That is why key_line's
  // length subtracts both newline characters.
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  const std::string comment = text.substr(0, newline);
  const std::string key_line = text.substr(newline + 1, text.size() - newline - 2);
  ASSERT_TRUE(comment.starts_with("untrusted comment: "));

  const auto key = base::base64_decode(key_line);
  ASSERT_TRUE(key.has_value());
  // 2 bytes of "Ed", 8 bytes of key id and 32 bytes of key make 42.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
  std::string id;
  // Bytes 9 down to 2 hold the little-endian id. Reading them backwards gives its hex form with
  // the most significant byte first, in upper case, which must end the comment line.
  for (int i = 9; i >= 2; --i) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    id += kHex[(*key)[i] >> 4];
    id += kHex[(*key)[i] & 0xF];
  }
  EXPECT_TRUE(comment.ends_with(id)) << comment << " does not name " << id;
}

TEST(AppConfig, WindowIconIsAnOpaqueMarkOnATransparentCorner) {
  const fw::Icon icon = config::default_window_icon();
  ASSERT_EQ(icon.width, 256u);
  ASSERT_EQ(icon.height, 228u);
  // 256 × 228 pixels × 4 RGBA bytes = 233472.
  ASSERT_EQ(icon.rgba.size(), 233472u);
  // Alpha is the fourth byte of each pixel, with pixels stored row by row.
  auto alpha = [&](std::uint32_t x, std::uint32_t y) { return icon.rgba[(y * icon.width + x) * 4 + 3]; };
  // Opposite corners are transparent, while the centre and a point left of it on the middle row
  // are opaque.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 227), 0);
  EXPECT_EQ(alpha(128, 114), 255);
  EXPECT_EQ(alpha(20, 114), 255);
}

TEST(AppConfig, PackageInformation) {
  const fw::PackageInfo info = config::package_info();
  EXPECT_EQ(info.product_name, "Telvanor Desktop");
  EXPECT_EQ(info.description, "Telvanor Desktop");
  EXPECT_EQ(info.version.to_string(), "1.6.3");
  EXPECT_EQ(info.crate_name, "telvanor_desktop");
  EXPECT_FALSE(info.authors.empty());
}

}  // namespace
