#pragma once
// An embedded asset table made at run time from a few texts, brotli
// compressed like the generated one.

#include <map>
#include <memory>
#include <string>

#include "framework/assets.hpp"

namespace webview_test {

// Owns the compressed bytes; the table's spans point into it.
class TestAssets {
 public:
  explicit TestAssets(std::map<std::string, std::string> files);  // path ("/index.html") -> contents
  fw::EmbeddedAssetTable table() const;

 private:
  std::map<std::string, std::vector<std::uint8_t>> compressed_;
  std::vector<fw::EmbeddedAsset> entries_;
};

}  // namespace webview_test
