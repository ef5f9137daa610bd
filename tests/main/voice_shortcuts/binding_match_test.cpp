/*
 * Checks the keyboard and mouse binding matchers against every code from 0 to 255 for each binding
 * text, so a binding must match exactly its listed codes and refuse all others. Bindings are texts
 * of the form keyboard:<name> or mouse:<number>, trimmed of surrounding blanks. An absent or
 * malformed binding matches nothing. Keyboard names map to one or more codes, and mouse numbers
 * must fit one unsigned byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/voice_shortcuts/voice_shortcut_bindings.hpp"

namespace telvanor {
namespace {

struct KeyCase {
  std::optional<std::string> binding;
  std::vector<std::uint32_t> matching;  // every code from 0 to 255 outside is refused
};

// A letter matches the same code whatever its case. KeyM, Keym and KeyMuted all give 77, since
// only the one character after Key is read.
TEST(KeyboardBinding, MatchesExactlyTheNamedCodes) {
  // Function keys take a decimal number from 1 to 24, with leading zeros and a plus sign allowed.
  // Their codes run on from F1: F13 gives 112 + 12 = 124, and F24 gives 135. Shift, Control and
  // Alt also match their left and right codes, and OS names the same key as Meta. The prefix and
  // the other names are case-sensitive, and no blank may follow the colon.
  const KeyCase cases[] = {
      {"keyboard:KeyM", {77}},
      {" \t keyboard:KeyM \u00a0\u3000", {77}},  // Unicode blanks around it
      {"keyboard:Keym", {77}},
      {"keyboard:KeyMuted", {77}},  // only the letter right after "Key" counts
      {"keyboard:KeyA", {65}},
      {"keyboard:Keyz", {90}},
      {"Keyboard:KeyM", {}},
      {"keyboard:keyM", {}},
      {"keyboard: KeyM", {}},
      {"keyboard:Key", {}},
      {"keyboard:Key5", {}},
      {"keyboard:Key\u00e9", {}},
      {"keyboard:Digit0", {48}},
      {"keyboard:Digit9", {57}},
      {"keyboard:DigitX", {}},
      {"keyboard:Digit", {}},
      {"keyboard:Numpad7", {103}},
      {"keyboard:Numpad0", {96}},
      {"keyboard:NumpadEnter", {}},
      {"keyboard:Numpad", {}},
      {"keyboard:F1", {112}},
      {"keyboard:F13", {124}},
      {"keyboard:F05", {116}},
      {"keyboard:F+5", {116}},
      {"keyboard:F24", {135}},
      {"keyboard:F0", {}},
      {"keyboard:F25", {}},
      {"keyboard:F4294967308", {}},  // 2^32 + 12 is no 32-bit value
      {"keyboard:F", {}},
      {"keyboard:F-1", {}},
      {"keyboard:F 1", {}},
      {"keyboard:Space", {32}},
      {"keyboard:Enter", {13}},
      {"keyboard:Escape", {27}},
      {"keyboard:Shift", {16, 160, 161}},
      {"keyboard:ShiftLeft", {160}},
      {"keyboard:ShiftRight", {161}},
      {"keyboard:Control", {17, 162, 163}},
      {"keyboard:ControlRight", {163}},
      {"keyboard:Alt", {18, 164, 165}},
      {"keyboard:AltLeft", {164}},
      {"keyboard:MetaLeft", {91}},
      {"keyboard:OSLeft", {91}},
      {"keyboard:MetaRight", {92}},
      {"keyboard:OSRight", {92}},
      {"keyboard:ContextMenu", {93}},
      {"keyboard:PageUp", {33}},
      {"keyboard:ArrowDown", {40}},
      {"keyboard:PrintScreen", {44}},
      {"keyboard:Delete", {46}},
      {"keyboard:Semicolon", {186}},
      {"keyboard:Backquote", {192}},
      {"keyboard:BracketLeft", {219}},
      {"keyboard:Quote", {222}},
      {"keyboard:shift", {}},
      {"keyboard:Space ", {32}},  // trailing blank trimmed
      {"keyboard:Spacebar", {}},
      {"keyboard:", {}},
      {"mouse:3", {}},
      {"KeyM", {}},
      {"", {}},
      {std::nullopt, {}},
      {std::string("keyboard:KeyM\xff", 14), {77}},  // what follows the letter is never read
      {std::string("keyboard:Key\xff", 13), {}},
  };
  // Every code of the byte range is tried, so an extra match fails as surely as a missing one.
  for (const KeyCase& c : cases) {
    for (std::uint32_t code = 0; code < 256; ++code) {
      bool expected = std::find(c.matching.begin(), c.matching.end(), code) != c.matching.end();
      EXPECT_EQ(matches_keyboard_binding(c.binding, code), expected)
          << (c.binding ? "\"" + *c.binding + "\"" : std::string("no binding")) << " with code " << code;
    }
  }
  // Codes beyond a byte never match a letter by wrapping around.
  EXPECT_FALSE(matches_keyboard_binding(std::string("keyboard:KeyM"), 77 + 256));
  // 0x10000 + 16 has 16 in its low bits, which is Shift's code, so it would match only if the code
  // were cut to 16 bits.
  EXPECT_FALSE(matches_keyboard_binding(std::string("keyboard:Shift"), 0x10000 + 16));
}

// matching is the one button the binding accepts, or none.
struct ButtonCase {
  std::optional<std::string> binding;
  std::optional<std::uint8_t> matching;
};

// The number must be plain ASCII decimal from 0 to 255, with leading zeros and a plus sign
// allowed. 256 and 2^64 + 3, which would wrap to 0 and 3, are refused. So are minus signs, even
// -0, blanks after the colon and any trailing text.
TEST(MouseBinding, MatchesOneUnsignedByte) {
  const ButtonCase cases[] = {
      {"mouse:3", 3},
      {"mouse:03", 3},
      {"mouse:+3", 3},
      {"  mouse:3\n", 3},
      {"mouse:0", 0},
      {"mouse:4", 4},
      {"mouse:255", 255},
      {"mouse:0000000000000000000000255", 255},
      {"mouse:5", 5},  // a number no button has: it simply never comes
      {"mouse:256", std::nullopt},
      {"mouse:18446744073709551619", std::nullopt},  // 2^64 + 3
      {"mouse:", std::nullopt},
      {"mouse:+", std::nullopt},
      {"mouse:-1", std::nullopt},
      {"mouse:-0", std::nullopt},
      {"mouse: 3", std::nullopt},
      {"mouse:3 4", std::nullopt},
      {"mouse:3x", std::nullopt},
      {"mouse:0x3", std::nullopt},
      {"mouse:\u0663", std::nullopt},  // Arabic-Indic three is no ASCII digit
      {"Mouse:3", std::nullopt},
      {"keyboard:3", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const ButtonCase& c : cases) {
    for (int button = 0; button < 256; ++button) {
      // Only a binding with a button matches, and then only that button.
      bool expected = c.matching && *c.matching == button;
      // The cast is exact, since button stays below 256.
      EXPECT_EQ(matches_mouse_binding(c.binding, static_cast<std::uint8_t>(button)), expected)
          << (c.binding ? "\"" + *c.binding + "\"" : std::string("no binding")) << " with button " << button;
    }
  }
}

}  // namespace
}  // namespace telvanor
