#pragma once
// The embedded web build: a static table of brotli streams served to the
// webviews under the application origin. Entries are decompressed on every
// request; nothing is cached or unpacked to disk.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct EmbeddedAsset {
  std::string_view path;                     // "/index.html"
  std::span<const std::uint8_t> compressed;  // one brotli stream
};

// The record that start-up fills from the generated table.
struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> entries;                       // sorted by path
  std::span<const std::string_view> script_hashes;              // "'sha256-…'"
  std::map<std::string, std::vector<std::string>> page_hashes;  // empty in practice
};

// An answer to one request under the application origin.
struct AssetResponse {
  std::string key;  // the table key that answered
  std::vector<std::uint8_t> body;
  std::string mime_type;
};

class AssetResolver {
 public:
  AssetResolver() = default;
  explicit AssetResolver(EmbeddedAssetTable table);

  // Decompresses the entry stored under `key`; nothing when absent or corrupt.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry with its compressed bytes, in table order.
  std::span<const EmbeddedAsset> iterate() const { return table_.entries; }
  std::vector<std::string> script_hashes(std::string_view page_key) const;

  // Answers a request path with the lookup and fallbacks of the asset protocol.
  std::optional<AssetResponse> resolve(std::string_view request_path) const;

 private:
  EmbeddedAssetTable table_;
};

// Percent-decodes a URL path ("%20" → " "); malformed escapes stay as written.
std::string percent_decode(std::string_view text);
// Content type by file name extension.
std::string mime_type_for(std::string_view path);

}  // namespace fw
