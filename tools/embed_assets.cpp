// Build tool: turns the web build folder into a C++ source holding the static
// asset table (one brotli stream per file, keyed "/relative/path", sorted by
// key) and the CSP hashes of its scripts.
//
//   embed_assets <web-build-folder> <output.cpp>
//
// The data is written as string literals, which GCC reads far faster than
// brace lists of integers (about a second for ten megabytes).

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "base/thread.hpp"

namespace fs = std::filesystem;

namespace {

struct Asset {
  fs::path source;
  std::string key;
  std::size_t size = 0;
  std::vector<std::uint8_t> compressed;
  std::string script_hash;  // empty unless the file is a script
  std::string error;
};

// Large entries are archives and runtimes that gain next to nothing from the
// slowest setting while costing seconds on every rebuild.
constexpr std::size_t kBestQualityLimit = 4u << 20;

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> compress(const std::vector<std::uint8_t>& data) {
  const int quality = data.size() <= kBestQualityLimit ? BROTLI_MAX_QUALITY : 9;
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = 16;  // the bound is 0 for sizes it cannot vouch for
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(), data.data(),
                             &size, out.data())) {
    return std::unexpected(std::string("brotli compression failed"));
  }
  out.resize(size);
  return out;
}

bool is_script(const std::string& key) {
  std::string lower = key;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower.ends_with(".js") || lower.ends_with(".mjs");
}

std::string script_hash(const std::vector<std::uint8_t>& data) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  return "'sha256-" + base::base64_encode(std::span<const std::uint8_t>(digest, sizeof digest)) + "'";
}

void process(Asset& asset) {
  auto data = read_file(asset.source);
  if (!data) {
    asset.error = data.error();
    return;
  }
  asset.size = data->size();
  auto compressed = compress(*data);
  if (!compressed) {
    asset.error = asset.source.string() + ": " + compressed.error();
    return;
  }
  asset.compressed = std::move(*compressed);
  if (is_script(asset.key)) asset.script_hash = script_hash(*data);
}

std::expected<std::vector<Asset>, std::string> list_assets(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    return std::unexpected("web build folder not found: " + root.string() +
                           " (set TELVANOR_WEB_DIR to the output folder of the web build)");
  }
  std::vector<Asset> assets;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return std::unexpected("cannot read web build folder " + root.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    Asset asset;
    asset.source = it->path();
    asset.key = "/" + it->path().lexically_relative(root).generic_string();
    assets.push_back(std::move(asset));
  }
  if (ec) return std::unexpected("cannot read web build folder " + root.string() + ": " + ec.message());
  std::ranges::sort(assets, {}, &Asset::key);
  if (!std::ranges::binary_search(assets, std::string("/index.html"), {}, &Asset::key)) {
    // Every unknown path falls back to this page, so a build without it is broken.
    return std::unexpected("web build folder " + root.string() + " holds no index.html");
  }
  return assets;
}

std::string process_all(std::vector<Asset>& assets) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < assets.size(); i = next++) process(assets[i]);
  };
  const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, assets.size());
  std::vector<base::JoinHandle<void>> workers;
  for (std::size_t i = 1; i < count; ++i) {
    auto worker = base::spawn_thread("embed-assets", 0, work);
    if (worker) workers.push_back(std::move(*worker));
  }
  work();
  for (auto& worker : workers) {
    if (auto joined = worker.join(); !joined) return "compression thread failed: " + joined.error();
  }
  for (const Asset& asset : assets) {
    if (!asset.error.empty()) return asset.error;
  }
  return {};
}

// Writes bytes as the body of C++ string literals, one literal a line. Octal
// escapes are cut short when the next character cannot extend them.
void write_literal(std::ostream& out, std::span<const std::uint8_t> bytes, const char* indent) {
  constexpr std::size_t kLineWidth = 116;
  std::string line;
  bool open_octal = false;
  auto flush = [&] {
    out << indent << '"' << line << "\"\n";
    line.clear();
    open_octal = false;
  };
  for (const std::uint8_t byte : bytes) {
    const char c = static_cast<char>(byte);
    const bool plain = byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?';
    if (plain && !(open_octal && c >= '0' && c <= '7')) {
      line += c;
      open_octal = false;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, plain ? "\\%03o" : "\\%o", static_cast<unsigned>(byte));
      line += escape;
      open_octal = !plain;
    }
    if (line.size() >= kLineWidth) flush();
  }
  if (!line.empty() || bytes.empty()) flush();
}

std::string literal(std::string_view text) {
  std::ostringstream out;
  write_literal(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "");
  std::string s = out.str();
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

void write_source(std::ostream& out, const std::vector<Asset>& assets) {
  out << "// Generated by embed_assets from the web build folder. Do not edit.\n"
         "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
         "#include \"config/embedded_assets.hpp\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Asset& asset = assets[i];
    out << "// " << literal(asset.key) << ": " << asset.size << " bytes\n";
    out << "constexpr unsigned char kAsset" << i << "[] =\n";
    write_literal(out, asset.compressed, "    ");
    out << "    ;\n\n";
  }
  out << "constexpr fw::EmbeddedAsset kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << literal(assets[i].key) << ", std::span<const std::uint8_t>(kAsset" << i << ", "
        << assets[i].compressed.size() << ")},\n";
  }
  out << "};\n\n";
  std::vector<std::string> hashes;
  for (const Asset& asset : assets) {
    if (!asset.script_hash.empty()) hashes.push_back(asset.script_hash);
  }
  if (hashes.empty()) {
    out << "constexpr std::span<const std::string_view> kScriptHashes{};\n";
  } else {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : hashes) out << "    " << literal(hash) << ",\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\nnamespace config {\n\n"
         "fw::EmbeddedAssetTable embedded_asset_table() { return fw::EmbeddedAssetTable{kEntries, "
         "kScriptHashes, {}}; }\n\n}  // namespace config\n";
}

// Written beside the target and renamed, so a failed run never leaves half a file.
std::string write_output(const fs::path& output, const std::vector<Asset>& assets) {
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + temporary.string() + ": " + std::strerror(errno);
    write_source(out, assets);
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return "cannot write " + temporary.string();
    }
  }
  std::error_code ec;
  fs::rename(temporary, output, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return "cannot write " + output.string() + ": " + ec.message();
  }
  return {};
}

int fail(const std::string& message) {
  std::cerr << "embed_assets: error: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: embed_assets <web-build-folder> <output.cpp>");
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  try {
    auto assets = list_assets(argv[1]);
    if (!assets) return fail(assets.error());
    if (std::string error = process_all(*assets); !error.empty()) return fail(error);
    if (std::string error = write_output(argv[2], *assets); !error.empty()) return fail(error);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return 0;
}
