#pragma once
// Resolves capability documents against the plugins' permission manifests into
// the table of allowed and denied command keys.
//
// A manifest names a permission namespace ("core:window"), the plugin that
// serves it ("window") and its commands; every command gets the permissions
// "allow-<command>" and "deny-<command>" (underscores written as dashes), and
// named sets ("default") list permissions or other sets. A capability lists
// permission or set identifiers ("core:default", "core:window:allow-close")
// and the windows, webviews and origin they are granted to.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/permissions.hpp"

namespace config {

// Every identifier that a capability lists adds one grant to each command it
// resolves to, so a command reached through two listed identifiers holds two
// grants. Unknown identifiers, set cycles and malformed documents or window
// patterns are errors.
std::expected<fw::PermissionTable, std::string> resolve_permission_table(
    std::span<const std::string_view> manifests, std::span<const std::string_view> capabilities);

// Whether a window or webview pattern is well formed (every '[' class closes).
bool valid_label_pattern(std::string_view pattern);

}  // namespace config
