#pragma once
// The permission manifests and capability documents, embedded at build time.

#include <span>
#include <string_view>

namespace config {

struct EmbeddedDocument {
  std::string_view name;  // path below config/capabilities
  std::string_view text;  // JSON
};

std::span<const EmbeddedDocument> embedded_permission_manifests();
std::span<const EmbeddedDocument> embedded_capabilities();

}  // namespace config
