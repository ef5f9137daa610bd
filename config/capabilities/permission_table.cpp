/*
 * Builds the program's permission table. The text of every embedded manifest and capability
 * document is gathered into string_view lists and resolved, and a resolver error is rethrown as
 * std::runtime_error prefixed with "permission table: ".
 */
#include "config/capabilities/permission_table.hpp"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "config/capabilities/capability_resolver.hpp"
#include "config/capabilities/embedded_documents.hpp"

namespace config {
namespace {

// Copies only the views, not the JSON text they point at.
std::vector<std::string_view> texts(std::span<const EmbeddedDocument> documents) {
  std::vector<std::string_view> out;
  out.reserve(documents.size());
  for (const EmbeddedDocument& document : documents) out.push_back(document.text);
  return out;
}

}  // namespace

fw::PermissionTable main_permission_table() {
  const auto manifests = texts(embedded_permission_manifests());
  const auto capabilities = texts(embedded_capabilities());
  auto table = resolve_permission_table(manifests, capabilities);
  if (!table) throw std::runtime_error("permission table: " + table.error());
  return std::move(*table);
}

}  // namespace config
