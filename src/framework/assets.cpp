/*
 * Serves the embedded web build. A request path is trimmed and percent-decoded, then turned into
 * up to four candidate table keys. The first key that has an entry is brotli-decompressed and
 * returned with a content type chosen from that key's extension. Lookup is a linear scan of the
 * table's entries, and every hit is decompressed afresh. Script hashes combine the table's common
 * list with any list kept for one page.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace fw {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Exactly one complete stream: truncated input, corrupt data and bytes after the
// end of the stream all count as a broken entry.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> compressed) {
  // Each call makes its own decoder, which DecoderDeleter releases on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  // Already-compressed files (images, archives) fit at once; text grows by doubling.
  std::vector<std::uint8_t> out(compressed.size() + compressed.size() / 4 + 4096);
  std::size_t produced = 0;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  for (;;) {
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder advances next_out and shrinks avail_out, so the bytes written so far are the
    // buffer size minus what is left.
    produced = out.size() - avail_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Doubling keeps the written prefix, and the next pass resumes at out.data() + produced
        // because the resize may have moved the buffer.
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "/" + the path's components joined by "/"; empty and "." components name
// nothing and are left out ("a//b" and "a/./b" both give "/a/b").
std::string table_key(std::string_view path) {
  std::string key;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    key += '/';
    key += part;
  }
  // Only a path with no named component reaches here, such as "" or "./".
  if (key.empty()) key = "/";
  return key;
}

// Takes the text after the last dot of the last path component and lowers it in ASCII:
// "/a.b/Logo.PNG" gives "png", and "/a.b/c" gives "" because that dot belongs to a directory.
std::string lower_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return ext;
}

}  // namespace

AssetResolver::AssetResolver(EmbeddedAssetTable table) : table_(std::move(table)) {}

std::optional<std::vector<std::uint8_t>> AssetResolver::get(std::string_view key) const {
  // A plain scan: the table is small next to the cost of decompressing, and
  // it does not rely on the record being sorted.
  const auto entries = table_.entries;
  const auto it = std::ranges::find(entries, key, &EmbeddedAsset::path);
  if (it == entries.end()) return std::nullopt;
  return decompress(it->compressed);
}

std::vector<std::string> AssetResolver::script_hashes(std::string_view page_key) const {
  // The common hashes come first, followed by any hashes listed for page_key; duplicates are kept.
  std::vector<std::string> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  const auto page = table_.page_hashes.find(std::string(page_key));
  if (page != table_.page_hashes.end()) hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  return hashes;
}

std::optional<AssetResponse> AssetResolver::resolve(std::string_view request_path) const {
  // Example: "/docs/" loses its trailing slash and then its leading slash to become "docs", which
  // is tried as "/docs", "/docs.html", "/docs/index.html", and finally "/index.html". That last
  // candidate answers any path while index.html is in the table.
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // Decoding comes before table_key splits on '/', so an encoded slash in the request acts as a
  // separator.
  std::string path = percent_decode(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::array<std::string, 4> candidates = {table_key(path), table_key(path + ".html"),
                                                 table_key(path + "/index.html"), std::string("/index.html")};
  for (const std::string& key : candidates) {
    auto body = get(key);
    if (!body) continue;
    // The type follows the key that answered, so "/docs" served from "/docs/index.html" is
    // text/html.
    std::string mime = mime_type_for(key);
    return AssetResponse{key, std::move(*body), std::move(mime)};
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must exist: a "%4" at the end and "%zz" are copied as written, while "%41"
    // gives 'A' (4*16+1 = 65).
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"wasm", "application/wasm"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain"},
      {"xml", "application/xml"},
      {"csv", "text/csv"},
      {"pdf", "application/pdf"},
      {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"onnx", "application/octet-stream"},
      {"gz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"zip", "application/zip"},
  };
  // The extension is lowered, so "LOGO.PNG" matches "png"; an unlisted extension, or none at all,
  // falls back to application/octet-stream.
  const std::string ext = lower_extension(path);
  for (const Entry& entry : kTypes) {
    if (entry.extension == ext) return std::string(entry.type);
  }
  return "application/octet-stream";
}

}  // namespace fw
