#include "framework/permissions.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace fw {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Joins text pieces; the standard library here has no std::format yet.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// Labels are UTF-8; '?' and classes work on characters, not bytes. A byte that
// does not start a valid sequence stands for itself, so no input is lost.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    char32_t code = length == 1   ? lead
                    : length == 2 ? (lead & 0x1F)
                    : length == 3 ? (lead & 0x0F)
                                  : (lead & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(0x110000 + lead);  // outside Unicode: matches only the same stray byte
      ++i;
      continue;
    }
    out.push_back(code);
    i += length;
  }
  return out;
}

// Matches a bracket class starting at pattern[at] == '['. Returns the index
// just past the closing ']' and whether `c` belongs to it, or nothing when the
// bracket never closes (the '[' is then an ordinary character).
struct ClassMatch {
  std::size_t end;
  bool matched;
};
std::optional<ClassMatch> match_class(const std::u32string& pattern, std::size_t at, char32_t c) {
  std::size_t i = at + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  // A ']' right after the opening (or its negation) is a member, not the end.
  while (i < pattern.size() && (first || pattern[i] != U']')) {
    first = false;
    char32_t low = pattern[i];
    char32_t high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
      high = pattern[i + 2];
      i += 3;
    } else {
      ++i;
    }
    if (low <= c && c <= high) matched = true;
  }
  if (i >= pattern.size()) return std::nullopt;
  return ClassMatch{i + 1, matched != negated};
}

bool grant_applies(const Grant& grant, const CallerInfo& caller) {
  const bool context_matches =
      grant.context == ExecutionContext::kLocal ? caller.local_origin : !caller.local_origin;
  if (!context_matches) return false;
  auto matches = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& pattern) { return glob_match(pattern, label); });
  };
  return matches(grant.windows, caller.window_label) || matches(grant.webviews, caller.webview_label);
}

std::string refusal(std::string_view key, const CallerInfo& caller) {
  std::string text = cat(key, " not allowed on window \"", caller.window_label, "\"");
  if (!caller.webview_label.empty() && caller.webview_label != caller.window_label) {
    text += cat(" (webview \"", caller.webview_label, "\")");
  }
  if (!caller.local_origin) text += " from a page outside the application";
  return text;
}

}  // namespace

bool glob_match(std::string_view pattern_text, std::string_view text_utf8) {
  const std::u32string pattern = decode_utf8(pattern_text);
  const std::u32string text = decode_utf8(text_utf8);

  // Iterative matcher with one backtrack point: the last '*' seen. Classic
  // linear-space wildcard matching; no recursion, so long labels are harmless.
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t pc = pattern[p];
      if (pc == U'*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pc == U'?') {
        ++p, ++t;
        continue;
      }
      if (pc == U'[') {
        if (auto cls = match_class(pattern, p, text[t])) {
          if (cls->matched) {
            p = cls->end, ++t;
            continue;
          }
        } else if (text[t] == U'[') {
          ++p, ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p, ++t;
        continue;
      }
    }
    if (!star_p) return false;
    p = *star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

std::expected<std::vector<Grant>, std::string> check_command(const PermissionTable& table,
                                                             std::string_view key, const CallerInfo& caller) {
  const bool plugin_command = key.starts_with(kPluginPrefix);
  // The application's own commands are ungated unless it declares permissions for them.
  if (!plugin_command && !table.app_manifest) return std::vector<Grant>{};

  const std::string key_text(key);
  if (auto denied = table.denied.find(key_text); denied != table.denied.end()) {
    if (std::ranges::any_of(denied->second,
                            [&](const Grant& grant) { return grant_applies(grant, caller); })) {
      return std::unexpected(refusal(key, caller));
    }
  }

  auto allowed = table.allowed.find(key_text);
  if (allowed == table.allowed.end()) return std::unexpected(refusal(key, caller));
  std::vector<Grant> applying;
  for (const Grant& grant : allowed->second) {
    if (grant_applies(grant, caller)) applying.push_back(grant);
  }
  if (applying.empty()) return std::unexpected(refusal(key, caller));
  return applying;
}

}  // namespace fw
