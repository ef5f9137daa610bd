/*
 * Decides whether a stored shortcut binding matches an input event. A "keyboard:" binding is
 * matched by key name against a Windows virtual-key code, and a "mouse:" binding by a decimal
 * button number. Letters, digits, numpad digits and F1–F24 are computed from fixed code offsets.
 * The other names come from a table in which a generic modifier such as Shift also accepts its
 * left and right codes.
 */
#include "main/voice_shortcuts/voice_shortcut_bindings.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

#include "base/text.hpp"

namespace telvanor {
namespace {

constexpr std::string_view kKeyboardPrefix = "keyboard:";
constexpr std::string_view kMousePrefix = "mouse:";

struct NamedKey {
  std::string_view name;
  std::array<std::uint32_t, 3> codes;  // unused places are 0, which no key has
};

// Windows virtual-key codes of the named keys.
constexpr NamedKey kNamedKeys[] = {
    {"Backspace", {8}},
    {"Tab", {9}},
    {"Enter", {13}},
    {"Pause", {19}},
    {"CapsLock", {20}},
    {"Escape", {27}},
    {"Space", {32}},
    {"PageUp", {33}},
    {"PageDown", {34}},
    {"End", {35}},
    {"Home", {36}},
    {"ArrowLeft", {37}},
    {"ArrowUp", {38}},
    {"ArrowRight", {39}},
    {"ArrowDown", {40}},
    {"PrintScreen", {44}},
    {"Insert", {45}},
    {"Delete", {46}},
    {"MetaLeft", {91}},
    {"OSLeft", {91}},
    {"MetaRight", {92}},
    {"OSRight", {92}},
    {"ContextMenu", {93}},
    {"Shift", {16, 160, 161}},
    {"ShiftLeft", {160}},
    {"ShiftRight", {161}},
    {"Control", {17, 162, 163}},
    {"ControlLeft", {162}},
    {"ControlRight", {163}},
    {"Alt", {18, 164, 165}},
    {"AltLeft", {164}},
    {"AltRight", {165}},
    {"Semicolon", {186}},
    {"Equal", {187}},
    {"Comma", {188}},
    {"Minus", {189}},
    {"Period", {190}},
    {"Slash", {191}},
    {"Backquote", {192}},
    {"BracketLeft", {219}},
    {"Backslash", {220}},
    {"BracketRight", {221}},
    {"Quote", {222}},
};

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The one character right after `prefix`, when the name begins with it.
std::optional<char> after(std::string_view name, std::string_view prefix) {
  // A bare prefix such as "Key" has no following character and gives nothing.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  return name[prefix.size()];
}

bool key_name_matches(std::string_view name, std::uint32_t vk_code) {
  // Letters compare as their upper-case ASCII code, so "Keym" and "KeyM" both match 77.
  if (auto letter = after(name, "Key"); letter && is_ascii_letter(*letter)) {
    char upper = (*letter >= 'a' && *letter <= 'z') ? static_cast<char>(*letter - 'a' + 'A') : *letter;
    return vk_code == static_cast<std::uint32_t>(upper);
  }
  if (auto digit = after(name, "Digit"); digit && is_digit(*digit)) {
    // Digit keys use the ASCII code of the digit, so "Digit5" matches 53.
    return vk_code == static_cast<std::uint32_t>(*digit);
  }
  if (auto digit = after(name, "Numpad"); digit && is_digit(*digit)) {
    // Numpad digits start at 96, so "Numpad3" matches 99.
    return vk_code == 96u + static_cast<std::uint32_t>(*digit - '0');
  }
  // The rest must parse as a number from 1 to 24 and then maps to 111 + n, so "F12" matches 123,
  // while "F0" and "F25" match nothing. A rest that does not parse falls through to the table.
  if (name.starts_with("F")) {
    auto number = base::parse_u64(name.substr(1));
    if (number && *number <= 0xFFFFFFFFULL) return *number >= 1 && *number <= 24 && vk_code == 111u + *number;
  }
  // A name found in the table is decided by its own codes alone, and a name absent from the table
  // never matches.
  for (const NamedKey& key : kNamedKeys) {
    if (key.name != name) continue;
    for (std::uint32_t code : key.codes) {
      if (code != 0 && code == vk_code) return true;
    }
    return false;
  }
  return false;
}

// The binding's text after `prefix`, once trimmed; nothing with another prefix.
std::optional<std::string_view> rest_after(const std::optional<std::string>& binding,
                                           std::string_view prefix) {
  if (!binding) return std::nullopt;
  // Only the whole binding is trimmed, and the prefix is case-sensitive, so "keyboard: KeyM"
  // leaves " KeyM" and matches nothing.
  std::string_view trimmed = base::trim(*binding);
  if (!trimmed.starts_with(prefix)) return std::nullopt;
  return trimmed.substr(prefix.size());
}

}  // namespace

bool matches_keyboard_binding(const std::optional<std::string>& binding, std::uint32_t vk_code) {
  auto name = rest_after(binding, kKeyboardPrefix);
  return name && key_name_matches(*name, vk_code);
}

bool matches_mouse_binding(const std::optional<std::string>& binding, std::uint8_t button) {
  auto rest = rest_after(binding, kMousePrefix);
  if (!rest) return false;
  // Numbers above 255 are rejected before they are compared with the 8-bit button. "mouse:3"
  // matches button 3, and an absent binding matches nothing.
  auto number = base::parse_u64(*rest);
  return number && *number <= 255 && *number == button;
}

}  // namespace telvanor
