/*
 * Compresses each given text with brotli once, in the constructor, and keeps the bytes. table()
 * hands out copies of an entry list that refers to those bytes, so a returned table is only usable
 * while its TestAssets lives.
 */
#include "test_assets.hpp"

#include <brotli/encode.h>

#include <stdexcept>

namespace webview_test {

TestAssets::TestAssets(std::map<std::string, std::string> files) {
  for (const auto& [path, text] : files) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // On the way in, this is the buffer's capacity; on the way out, it is the length brotli wrote,
    // which the resize below keeps.
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
      throw std::runtime_error("brotli failed for " + path);
    }
    out.resize(size);
    compressed_[path] = std::move(out);
  }
  for (const auto& [path, bytes] : compressed_) entries_.push_back({path, bytes});  // map order is sorted
}

fw::EmbeddedAssetTable TestAssets::table() const {
  fw::EmbeddedAssetTable table;
  table.entries = entries_;
  return table;
}

}  // namespace webview_test
