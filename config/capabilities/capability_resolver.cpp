/*
 * Turns JSON permission manifests and capability documents into a permission table. The manifests
 * go first into a registry keyed by fully qualified identifier. Each command there yields an allow
 * entry and a deny entry carrying the key "plugin:<plugin>|<command>", and each named set lists
 * other identifiers. Capabilities then name permissions, which are expanded through sets into
 * distinct command permissions. Each of these adds the capability's grant, its local context plus
 * window and webview patterns, to the allowed or denied list for its key. The first error in any
 * step stops the work and returns a message.
 */
#include "config/capabilities/capability_resolver.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include "framework/json/json.hpp"

namespace config {
namespace {

using fw::Json;

struct CommandPermission {
  bool allow = true;
  std::string key;  // "plugin:<plugin>|<command>"
};
using SetPermission = std::vector<std::string>;  // fully qualified identifiers
using Permission = std::variant<CommandPermission, SetPermission>;
using Registry = std::map<std::string, Permission, std::less<>>;

// Joins text pieces; the standard library here has no std::format yet.
template <class... Parts>
std::string cat(const Parts&... parts) {
  // Each part goes through std::string_view, so strings, literals and views can be mixed.
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

template <class T>
using Result = std::expected<T, std::string>;

// Only lowercase ASCII letters, digits and underscores pass, and an empty name fails.
bool valid_command_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// "read_chunk" becomes "read-chunk", as in the identifiers "<ns>:allow-read-chunk" and
// "<ns>:deny-read-chunk".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

// An absent key gives an empty list unless it is required. A present key must hold an array of
// non-empty strings, and where prefixes every message.
Result<std::vector<std::string>> string_array(const Json& object, const char* key, bool required,
                                              std::string_view where) {
  auto found = object.find(key);
  if (found == object.end()) {
    if (required) return std::unexpected(cat(where, ": missing \"", key, "\""));
    return std::vector<std::string>{};
  }
  if (!found->is_array()) return std::unexpected(cat(where, ": \"", key, "\" is not an array"));
  std::vector<std::string> values;
  for (const Json& item : *found) {
    if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
      return std::unexpected(cat(where, ": \"", key, "\" holds a value that is not a non-empty string"));
    }
    values.push_back(item.get<std::string>());
  }
  return values;
}

Result<Json> parse_object(std::string_view text, std::string_view what) {
  // Parses without a callback and without exceptions, so bad text comes back as a discarded value
  // instead of throwing.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::unexpected(cat(what, " is not a JSON object"));
  }
  return document;
}

Result<void> add(Registry& registry, std::string identifier, Permission permission) {
  // emplace keeps the first entry, so an identifier seen again, in this manifest or an earlier
  // one, is an error.
  if (!registry.emplace(identifier, std::move(permission)).second) {
    return std::unexpected(cat("permission ", identifier, " is declared twice"));
  }
  return {};
}

Result<void> load_manifest(Registry& registry, std::string_view text) {
  auto document = parse_object(text, "a permission manifest");
  if (!document) return std::unexpected(document.error());
  auto ns = document->find("namespace");
  if (ns == document->end() || !ns->is_string() || ns->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("a permission manifest has no namespace"));
  }
  const std::string space = ns->get<std::string>();

  auto commands = string_array(*document, "commands", true, space);
  if (!commands) return std::unexpected(commands.error());
  auto plugin = document->find("plugin");
  const bool has_plugin = plugin != document->end() && plugin->is_string();
  // A plugin name is needed only when there are commands; has_plugin also requires a string, so
  // the get below never meets another type.
  if (!commands->empty() && !has_plugin) {
    return std::unexpected(cat(space, ": commands without a plugin name"));
  }
  for (const std::string& command : *commands) {
    if (!valid_command_name(command)) return std::unexpected(cat(space, ": bad command name ", command));
    const std::string key = cat("plugin:", plugin->get<std::string>(), "|", command);
    if (auto done = add(registry, cat(space, ":allow-", dashed(command)), CommandPermission{true, key});
        !done) {
      return done;
    }
    if (auto done = add(registry, cat(space, ":deny-", dashed(command)), CommandPermission{false, key});
        !done) {
      return done;
    }
  }

  auto sets = document->find("sets");
  if (sets == document->end()) return {};
  if (!sets->is_object()) return std::unexpected(cat(space, ": \"sets\" is not an object"));
  for (const auto& [name, members] : sets->items()) {
    // Set names hold no colon, so space + ":" + name stays one qualified identifier; a set named
    // like "allow-x" beside a command x is still rejected by add as declared twice.
    if (name.empty() || name.find(':') != std::string::npos) {
      return std::unexpected(cat(space, ": bad set name \"", name, "\""));
    }
    auto refs = string_array(*sets, name.c_str(), true, space);
    if (!refs) return std::unexpected(refs.error());
    // A bare name refers to this namespace; a name with a colon is already qualified.
    for (std::string& ref : *refs) {
      // In namespace "audio", "allow-read" becomes "audio:allow-read", while "core:default" stays
      // as it is.
      if (ref.find(':') == std::string::npos) ref = space + ":" + ref;
    }
    // Members are not looked up here, so a set may name permissions from manifests loaded later;
    // an unknown name surfaces only in expand.
    if (auto done = add(registry, space + ":" + name, SetPermission(std::move(*refs))); !done) return done;
  }
  return {};
}

// The command permissions that `identifier` stands for, each once.
Result<void> expand(const Registry& registry, const std::string& identifier, std::vector<std::string>& path,
                    std::vector<const CommandPermission*>& out) {
  // path holds the chain of sets being expanded right now; out collects pointers into the
  // registry, whose map nodes stay where they are.
  auto found = registry.find(identifier);
  if (found == registry.end()) return std::unexpected(cat("unknown permission ", identifier));
  // Only a set already on its own current chain counts as a cycle. A set reached twice through
  // separate branches expands twice, and its commands are kept once by pointer.
  if (std::ranges::find(path, identifier) != path.end()) {
    return std::unexpected(cat("permission set ", identifier, " includes itself"));
  }
  if (const auto* command = std::get_if<CommandPermission>(&found->second)) {
    if (std::ranges::find(out, command) == out.end()) out.push_back(command);
    return {};
  }
  // On success the set is popped again; an error returns early, and the caller discards path.
  path.push_back(identifier);
  for (const std::string& member : std::get<SetPermission>(found->second)) {
    if (auto done = expand(registry, member, path, out); !done) return done;
  }
  path.pop_back();
  return {};
}

Result<void> apply_capability(const Registry& registry, std::string_view text, fw::PermissionTable& table) {
  auto document = parse_object(text, "a capability");
  if (!document) return std::unexpected(document.error());
  auto id = document->find("identifier");
  if (id == document->end() || !id->is_string())
    return std::unexpected(std::string("a capability has no identifier"));
  const std::string name = id->get<std::string>();

  auto local = document->find("local");
  // Without URL patterns a remote grant would admit every foreign page.
  if (local == document->end() || !local->is_boolean() || !local->get<bool>()) {
    return std::unexpected(cat(name, ": only capabilities for the application's own pages are supported"));
  }
  auto windows = string_array(*document, "windows", false, name);
  if (!windows) return std::unexpected(windows.error());
  auto webviews = string_array(*document, "webviews", false, name);
  if (!webviews) return std::unexpected(webviews.error());
  // At least one of the two lists must name a target.
  if (windows->empty() && webviews->empty()) return std::unexpected(cat(name, ": grants to no window"));
  for (const auto& pattern : *windows) {
    if (!valid_label_pattern(pattern)) return std::unexpected(cat(name, ": bad window pattern ", pattern));
  }
  for (const auto& pattern : *webviews) {
    if (!valid_label_pattern(pattern)) return std::unexpected(cat(name, ": bad webview pattern ", pattern));
  }
  auto permissions = string_array(*document, "permissions", true, name);
  if (!permissions) return std::unexpected(permissions.error());

  // The one grant built here is copied under every key this capability reaches.
  const fw::Grant grant{fw::ExecutionContext::kLocal, *windows, *webviews};
  for (const std::string& identifier : *permissions) {
    // These are fresh for each listed permission, so a command reached through two listed
    // permissions receives the grant twice.
    std::vector<std::string> path;
    std::vector<const CommandPermission*> commands;
    if (auto done = expand(registry, identifier, path, commands); !done) {
      return std::unexpected(cat(name, ": ", done.error()));
    }
    // Allow commands add the grant under their key in table.allowed, and deny commands add it in
    // table.denied; one key can appear in both.
    for (const CommandPermission* command : commands) {
      (command->allow ? table.allowed : table.denied)[command->key].push_back(grant);
    }
  }
  return {};
}

}  // namespace

// Only bracket expressions are checked, and every other character, '*' and '?' included, passes.
// After '[' an optional '!' or '^' and then a leading ']' are skipped, and a closing ']' must
// follow: "w[]]" passes, "w[!" fails.
bool valid_label_pattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading ']' is a member
    j = pattern.find(']', j);
    if (j == std::string_view::npos) return false;
    i = j;
  }
  return true;
}

std::expected<fw::PermissionTable, std::string> resolve_permission_table(
    std::span<const std::string_view> manifests, std::span<const std::string_view> capabilities) {
  // All manifests load first, so capabilities may name permissions from any of them; the first
  // failure returns its message alone, with no partial table.
  Registry registry;
  for (std::string_view manifest : manifests) {
    if (auto done = load_manifest(registry, manifest); !done) return std::unexpected(done.error());
  }
  fw::PermissionTable table;
  for (std::string_view capability : capabilities) {
    if (auto done = apply_capability(registry, capability, table); !done)
      return std::unexpected(done.error());
  }
  return table;
}

}  // namespace config
