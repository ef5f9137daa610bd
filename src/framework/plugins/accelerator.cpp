/*
 * Parses accelerator text by splitting it on '+', mapping each token but the last to a modifier
 * bit by lower-cased table lookup, and turning the last token into one canonical key name. Bits
 * are OR-ed together, so a repeated modifier is harmless, and each error names the whole
 * accelerator.
 */
#include "framework/plugins/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace fw {
namespace {

// Casts through unsigned char because std::tolower on a negative char is undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The comparison is exact, so callers must lower-case the name first, as parse_accelerator does.
std::optional<std::uint8_t> modifier(const std::string& name) {
  static const std::array<std::pair<const char*, std::uint8_t>, 12> kModifiers{{
      {"ctrl", Accelerator::kCtrl},
      {"control", Accelerator::kCtrl},
      {"cmdorctrl", Accelerator::kCtrl},
      {"commandorcontrol", Accelerator::kCtrl},
      {"alt", Accelerator::kAlt},
      {"option", Accelerator::kAlt},
      {"shift", Accelerator::kShift},
      {"super", Accelerator::kSuper},
      {"meta", Accelerator::kSuper},
      {"cmd", Accelerator::kSuper},
      {"command", Accelerator::kSuper},
      {"logo", Accelerator::kSuper},
  }};
  for (const auto& [text, bit] : kModifiers) {
    if (name == text) return bit;
  }
  return std::nullopt;
}

std::optional<std::string> key(std::string_view token) {
  if (token.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(token.front());
    // Single characters skip the name tables: letters become upper case, digits and punctuation
    // stay as typed, and anything else, such as a blank, is refused.
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c) || std::ispunct(c)) return std::string(token);
    return std::nullopt;
  }
  const std::string name = lower(token);
  // Only "f" followed by one or two digits gets here, which keeps std::stoi in range: "f12" gives
  // "F12", while "f0" and "f25" are refused.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    return std::nullopt;
  }
  static const std::array<std::pair<const char*, const char*>, 22> kNamed{{
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "Up"},
      {"arrowup", "Up"},
      {"down", "Down"},
      {"arrowdown", "Down"},
      {"left", "Left"},
      {"arrowleft", "Left"},
      {"right", "Right"},
      {"arrowright", "Right"},
  }};
  for (const auto& [text, canonical] : kNamed) {
    if (name == text) return std::string(canonical);
  }
  // The separator character can also be named, so "Ctrl+plus" equals "Ctrl++".
  if (name == "plus") return std::string("+");
  if (name == "minus") return std::string("-");
  return std::nullopt;
}

}  // namespace

OpResult<Accelerator> parse_accelerator(std::string_view text) {
  const std::string quoted = "accelerator \"" + std::string(text) + "\"";
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Using <= lets a trailing '+' leave an empty last token: "Ctrl+" yields "Ctrl" and "", and the
  // empty key is refused.
  while (start <= text.size()) {
    // Only a '+' that is the last character becomes the key; "Ctrl++A" splits into "Ctrl", "" and
    // "A", and the empty modifier fails.
    std::size_t plus = text.find('+', start);
    // A '+' right after a separator (or at the end) is the plus key itself.
    if (plus == start && plus + 1 >= text.size()) plus = std::string_view::npos;
    if (plus == std::string_view::npos) plus = text.size();
    tokens.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (tokens.empty()) return std::unexpected(quoted + " is empty");
  Accelerator accelerator;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    auto bit = modifier(lower(tokens[i]));
    if (!bit) return std::unexpected(quoted + " has an unknown modifier \"" + std::string(tokens[i]) + "\"");
    accelerator.modifiers |= *bit;
  }
  // Empty text gives one empty token and fails here with no known key.
  auto found = key(tokens.back());
  if (!found) return std::unexpected(quoted + " has no known key");
  accelerator.key = *found;
  return accelerator;
}

}  // namespace fw
