#pragma once
// The resolved permission table for the framework's own plugin commands and
// the check that every "plugin:" call goes through.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json/json.hpp"

namespace fw {

enum class ExecutionContext { kLocal, kRemote };

struct Grant {
  ExecutionContext context = ExecutionContext::kLocal;
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the webview label
  friend bool operator==(const Grant&, const Grant&) = default;
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  bool app_manifest = false;
};

// Who is calling.
struct CallerInfo {
  std::string window_label;
  std::string webview_label;
  bool local_origin = false;  // the page belongs to the application's own origin
};

// Glob match with '*', '?' and '[...]' classes; a pattern without wildcards
// matches only itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The grants that admit `key` for `caller`, or the refusal text naming the key.
std::expected<std::vector<Grant>, std::string> check_command(const PermissionTable& table,
                                                             std::string_view key, const CallerInfo& caller);

}  // namespace fw
