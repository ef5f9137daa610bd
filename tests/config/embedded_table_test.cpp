// The table generated from the web build folder, checked against the files
// of that folder.

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "config/embedded_assets.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;

namespace {

// Folder of the web build the table was generated from, set by the build.
const fs::path kWebDir = TELVANOR_TEST_WEB_DIR;

// Lists regular files only, keyed as "/" plus the generic relative path, so kWebDir/voice/x
// becomes "/voice/x", then sorted to match the table's order.
std::vector<std::string> files_on_disk() {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(kWebDir)) {
    if (entry.is_regular_file())
      keys.push_back("/" + entry.path().lexically_relative(kWebDir).generic_string());
  }
  std::ranges::sort(keys);
  return keys;
}

// Produces a Content-Security-Policy hash source: a 32-byte SHA-256 digest is 44 base64
// characters, and the quotes and "sha256-" bring it to 53.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return "'sha256-" + base::base64_encode(std::span<const std::uint8_t>(digest, sizeof digest)) + "'";
}

bool is_script(std::string_view key) {
  return key.ends_with(".js") || key.ends_with(".mjs");
}

// Each listed key must decompress back to the exact bytes of its file on disk.
TEST(EmbeddedTable, HoldsEveryFileOfTheFolderSortedAndIntact) {
  const fw::AssetResolver assets(config::embedded_asset_table());
  std::vector<std::string> keys;
  for (const fw::EmbeddedAsset& entry : assets.iterate()) keys.emplace_back(entry.path);
  EXPECT_EQ(keys, files_on_disk());
  EXPECT_TRUE(std::ranges::is_sorted(keys));
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const auto body = assets.get(key);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, assets_test::read_bytes(kWebDir / key.substr(1)));
  }
}

// The cases show missing paths falling back to /index.html, "/splash" reaching /splash.html,
// matching being case-sensitive, and percent escapes decoded: %2E is '.', %73 is 's'.
TEST(EmbeddedTable, AnswersRequestsWithTheirFallbacks) {
  const fw::AssetResolver assets(config::embedded_asset_table());
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/app", "/index.html"},
      {"/app/channels/42", "/index.html"},
      {"/splash", "/splash.html"},
      {"/splash.html", "/splash.html"},
      {"/assets", "/index.html"},
      {"/assets/", "/index.html"},
      {"/Splash.html", "/index.html"},
      {"/SPLASH.JS", "/index.html"},
      {"/splash%2Ejs", "/splash.js"},
      {"/%73plash-logo.png", "/splash-logo.png"},
      {"/voice/deepfilternet3/.gitkeep", "/voice/deepfilternet3/.gitkeep"},
  };
  for (const auto& [request, key] : cases) {
    SCOPED_TRACE(request);
    const auto answer = assets.resolve(request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->key, key);
    EXPECT_EQ(answer->body, assets_test::read_bytes(kWebDir / std::string(key).substr(1)));
  }
  // An empty file is still found and served with an empty body.
  const auto placeholder = assets.resolve("/voice/deepfilternet3/.gitkeep");
  ASSERT_TRUE(placeholder.has_value());
  EXPECT_TRUE(placeholder->body.empty());
  EXPECT_EQ(assets.resolve("/splash.js")->mime_type, "text/javascript");
  EXPECT_EQ(assets.resolve("/app")->mime_type, "text/html");
}

TEST(EmbeddedTable, ScriptHashesAreThoseOfTheUncompressedScripts) {
  ASSERT_GE(sodium_init(), 0);
  const fw::EmbeddedAssetTable table = config::embedded_asset_table();
  std::vector<std::string> expected;
  for (const std::string& key : files_on_disk()) {
    if (is_script(key)) expected.push_back(sha256_source(assets_test::read_bytes(kWebDir / key.substr(1))));
  }
  const std::vector<std::string> hashes(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(hashes, expected);
  EXPECT_TRUE(table.page_hashes.empty());

  const std::string splash = sha256_source(assets_test::read_bytes(kWebDir / "splash.js"));
  EXPECT_EQ(splash.size(), 53u);
  EXPECT_NE(std::ranges::find(hashes, splash), hashes.end());
  EXPECT_EQ(fw::AssetResolver(table).script_hashes("/splash.html"), hashes);
}

}  // namespace
