#include <gtest/gtest.h>

#include "framework/plugins/accelerator.hpp"

namespace {

using fw::Accelerator;

TEST(Accelerator, ParsesModifiersAndOneKey) {
  const std::pair<const char*, Accelerator> cases[] = {
      {"CmdOrCtrl+Q", {Accelerator::Ctrl, "Q"}},
      {"ctrl+shift+s", {Accelerator::Ctrl | Accelerator::Shift, "S"}},
      {"Alt+F4", {Accelerator::Alt, "F4"}},
      {"Super+Space", {Accelerator::Super, "Space"}},
      {"CommandOrControl+Plus", {Accelerator::Ctrl, "+"}},
      {"Ctrl++", {Accelerator::Ctrl, "+"}},
      {"Option+ArrowUp", {Accelerator::Alt, "Up"}},
      {"F24", {0, "F24"}},
      {"Shift+,", {Accelerator::Shift, ","}},
      {"Ctrl+Return", {Accelerator::Ctrl, "Enter"}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = fw::parse_accelerator(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(Accelerator, RefusesWhatNamesNoKey) {
  for (const char* text :
       {"", "Ctrl+", "Ctrl+Shift", "Hyper+Q", "Ctrl+F25", "Ctrl+F0", "Ctrl+QQ", "Ctrl+é"}) {
    EXPECT_FALSE(fw::parse_accelerator(text).has_value()) << text;
  }
}

}  // namespace
