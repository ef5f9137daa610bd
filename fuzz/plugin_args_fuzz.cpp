// Text arguments that pages give the framework's plugins: accelerators of
// menu items, path texts of the path plugin, menu kinds and predefined items.
// The first byte chooses what the rest is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugins/accelerator.hpp"
#include "framework/plugins/menu_model.hpp"
#include "framework/plugins/path_ops.hpp"

namespace {

// Splits at every NUL and keeps empty pieces, so the result always holds at least one part; "a\0"
// gives "a" and "". This keeps parts.front() valid below.
std::vector<std::string> parts_of(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // at reaches text.size() inclusive, so the last piece is pushed even without a trailing NUL.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == '\0') {
      parts.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // data[0] % 3 picks the target: 0 accelerator, 1 path operations, 2 menu kind and predefined
  // item.
  switch (data[0] % 3) {
    case 0: {
      auto accelerator = fw::parse_accelerator(text);
      // A parsed accelerator must name a key.
      if (accelerator && accelerator->key.empty()) std::abort();
      break;
    }
    case 1: {
      namespace path = fw::path_ops;
      const std::vector<std::string> parts = parts_of(text);
      const std::string normal = path::normalize(parts.front());
      // Normalizing must be idempotent: a second pass changes nothing.
      if (path::normalize(normal) != normal) std::abort();
      const std::string joined = path::join(parts);
      const std::string resolved = path::resolve(parts, "/home/user");
      // Resolving against an absolute base must always give an absolute path.
      if (!path::is_absolute(resolved)) std::abort();
      (void)path::dirname(parts.front());
      (void)path::basename(parts.front(),
                           parts.size() > 1 ? std::optional<std::string_view>(parts[1]) : std::nullopt);
      (void)path::extname(parts.front());
      (void)joined;
      break;
    }
    default:
      (void)fw::menu_kind(text);
      if (auto item = fw::predefined_item(text)) (void)fw::predefined_text(*item, "Telvanor");
      break;
  }
  return 0;
}
