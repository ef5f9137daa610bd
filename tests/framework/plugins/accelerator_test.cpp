/*
 * Checks that parse_accelerator turns accelerator text into a modifier mask plus one key name, and
 * refuses text that does not name exactly one known key.
 */
#include <gtest/gtest.h>

#include "framework/plugins/accelerator.hpp"

namespace {

using fw::Accelerator;

TEST(Accelerator, ParsesModifiersAndOneKey) {
  // Modifier names are case-insensitive, and aliases fold together: CmdOrCtrl and CommandOrControl
  // give kCtrl, and Option gives kAlt. Key names are normalised: "Plus" and a trailing "+" both
  // give "+", ArrowUp gives Up, Return gives Enter, and "s" gives "S".
  const std::pair<const char*, Accelerator> cases[] = {
      {"CmdOrCtrl+Q", {Accelerator::kCtrl, "Q"}},
      {"ctrl+shift+s", {Accelerator::kCtrl | Accelerator::kShift, "S"}},
      {"Alt+F4", {Accelerator::kAlt, "F4"}},
      {"Super+Space", {Accelerator::kSuper, "Space"}},
      {"CommandOrControl+Plus", {Accelerator::kCtrl, "+"}},
      {"Ctrl++", {Accelerator::kCtrl, "+"}},
      {"Option+ArrowUp", {Accelerator::kAlt, "Up"}},
      {"F24", {0, "F24"}},
      {"Shift+,", {Accelerator::kShift, ","}},
      {"Ctrl+Return", {Accelerator::kCtrl, "Enter"}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = fw::parse_accelerator(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(Accelerator, RefusesWhatNamesNoKey) {
  // Refused are a missing key, an unknown modifier, function keys outside F1 to F24, two-letter
  // keys and non-ASCII keys.
  for (const char* text :
       {"", "Ctrl+", "Ctrl+Shift", "Hyper+Q", "Ctrl+F25", "Ctrl+F0", "Ctrl+QQ", "Ctrl+é"}) {
    EXPECT_FALSE(fw::parse_accelerator(text).has_value()) << text;
  }
}

}  // namespace
