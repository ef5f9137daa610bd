// The resolver over a small table built here, so that broken entries and
// every fallback can be set up on purpose.

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "framework/assets.hpp"

namespace {

// Compresses with Brotli's default settings. The buffer starts at the library's worst-case size
// plus a margin and is shrunk to the bytes actually written. A compression failure is reported as
// a test failure, not thrown.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Fixture that collects paths and compressed bodies, then builds a resolver over them.
class SmallTable : public ::testing::Test {
 protected:
  void add(std::string path, std::vector<std::uint8_t> compressed) {
    paths_.push_back(std::move(path));
    data_.push_back(std::move(compressed));
  }
  void add_text(std::string path, std::string_view text) { add(std::move(path), brotli(text)); }

  // Rebuilds entries_ from every added file on each call. Paths, bodies, entries and hashes are
  // fixture members, and the deques keep earlier elements in place as more are added.
  fw::AssetResolver resolver(std::vector<std::string_view> hashes = {},
                             std::map<std::string, std::vector<std::string>> pages = {}) {
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], data_[i]});
    hashes_ = std::move(hashes);
    return fw::AssetResolver(fw::EmbeddedAssetTable{entries_, hashes_, std::move(pages)});
  }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> data_;
  std::vector<fw::EmbeddedAsset> entries_;
  std::vector<std::string_view> hashes_;
};

TEST_F(SmallTable, GetDecompressesAFreshCopyEachTime) {
  const std::string big(300000, 'x');  // far larger than its stream, so the buffer has to grow
  add_text("/big.txt", big);
  add_text("/index.html", "<p>accueil</p>");
  const auto assets = resolver();
  auto first = assets.get("/big.txt");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(text_of(*first), big);
  (*first)[0] = 'y';
  EXPECT_EQ(text_of(*assets.get("/big.txt")), big);
  EXPECT_FALSE(assets.get("/missing.txt").has_value());
  EXPECT_FALSE(assets.get("index.html").has_value());  // keys carry their leading slash
}

TEST_F(SmallTable, BrokenStreamsCountAsMissingAndFallBack) {
  auto valid = brotli("<p>page</p>");
  ASSERT_GT(valid.size(), 1u);
  // Broken variants of one valid stream: one with its last byte cut off and one with an extra byte
  // after the end. A garbage body and an empty body are added below.
  const decltype(valid) truncated(valid.begin(), valid.end() - 1);
  auto trailing = valid;
  trailing.push_back(0x00);
  add_text("/index.html", "<p>accueil</p>");
  add("/garbage.html", {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34});
  add("/truncated.html", truncated);
  add("/trailing.html", trailing);
  add("/empty.html", {});
  const auto assets = resolver();
  // Each broken file is missing to get(), and resolve() on its extensionless path falls through to
  // the main page instead of failing.
  for (const char* path : {"/garbage", "/truncated", "/trailing", "/empty"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(assets.get(std::string(path) + ".html").has_value());
    const auto answer = assets.resolve(path);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->key, "/index.html");
    EXPECT_EQ(text_of(answer->body), "<p>accueil</p>");
  }
}

TEST_F(SmallTable, ResolveTriesThePathThenHtmlThenFolderIndexThenTheMainPage) {
  add_text("/index.html", "main");
  add_text("/about.html", "about page");
  add_text("/about/index.html", "about folder");
  add_text("/docs/index.html", "docs folder");
  add_text("/report", "no extension");
  add_text("/a b/c.txt", "spaced");
  add_text("/style.css", "body{}");
  const auto assets = resolver();
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  };
  // Examples: "/about" finds /about.html before /about/index.html, and "/docs" has no .html file,
  // so its folder index answers. The path is percent-decoded and given a leading slash before
  // lookup. Lookup is case-sensitive, so "/STYLE.css" falls back to the main page, as does a
  // malformed escape.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/report", "/report", "application/octet-stream"},
      {"/style.css", "/style.css", "text/css"},
      {"style.css", "/style.css", "text/css"},
      {"/STYLE.css", "/index.html", "text/html"},
      {"/a%20b/c.txt", "/a b/c.txt", "text/plain"},
      {"/%73tyle.css", "/style.css", "text/css"},
      {"/nowhere/at/all", "/index.html", "text/html"},
      {"/bad%zzescape", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const auto answer = assets.resolve(c.request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->key, c.key);
    EXPECT_EQ(answer->mime_type, c.mime);
  }
}

// Without /index.html the last fallback is gone, so resolve() yields nothing.
TEST_F(SmallTable, NothingAnswersWhenEvenTheMainPageIsMissing) {
  add_text("/other.html", "x");
  EXPECT_FALSE(resolver().resolve("/anything").has_value());
}

TEST_F(SmallTable, ScriptHashesAreFollowedByThePagesOwn) {
  add_text("/index.html", "x");
  // Global hashes come first, in the order given, followed by the page's own. A page with no entry
  // of its own gets only the global hashes.
  const auto assets = resolver({"'sha256-a'", "'sha256-b'"}, {{"/index.html", {"'sha256-c'"}}});
  EXPECT_EQ(assets.script_hashes("/index.html"),
            (std::vector<std::string>{"'sha256-a'", "'sha256-b'", "'sha256-c'"}));
  EXPECT_EQ(assets.script_hashes("/splash.html"), (std::vector<std::string>{"'sha256-a'", "'sha256-b'"}));
}

// Only % followed by two hex digits, in either case, is decoded. A lone or short escape stays
// literal, and + is not turned into a space.
TEST(PercentDecode, DecodesValidEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(fw::percent_decode("a%20b"), "a b");
  EXPECT_EQ(fw::percent_decode("%C3%A9t%C3%A9"), "été");
  EXPECT_EQ(fw::percent_decode("%2e%2E"), "..");
  EXPECT_EQ(fw::percent_decode("100%"), "100%");
  EXPECT_EQ(fw::percent_decode("%4"), "%4");
  EXPECT_EQ(fw::percent_decode("%g1x"), "%g1x");
  EXPECT_EQ(fw::percent_decode("a+b"), "a+b");
}

TEST(MimeType, ByExtension) {
  // Extension matching ignores case. Unknown extensions, missing extensions and dot-files get
  // application/octet-stream, and for .tar.gz only the last extension counts.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ds2eHKzQ.js", "text/javascript"},
      {"/worker.mjs", "text/javascript"},
      {"/assets/index-C_NAItkJ.css", "text/css"},
      {"/logo.png", "image/png"},
      {"/LOGO.PNG", "image/png"},
      {"/logo.ico", "image/vnd.microsoft.icon"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/voice/deepfilternet3/v2/pkg/df_bg.wasm", "application/wasm"},
      {"/voice/deepfilternet3/v2/models/DeepFilterNet3_onnx.tar.gz", "application/gzip"},
      {"/notes.txt", "text/plain"},
      {"/font.woff2", "font/woff2"},
      {"/voice/deepfilternet3/.gitkeep", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/archive.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(fw::mime_type_for(path), type) << path;
}

}  // namespace
