// Decoding of text that comes from outside: whatever the bytes, the result is
// valid UTF-8 and keeps every valid part.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text.hpp"

namespace {

// UTF-8 bytes of U+FFFD, the character that each invalid sequence turns into.
const std::string kReplacement = "\xEF\xBF\xBD";

// Returns count copies of the replacement, for cases where one invalid run yields several.
std::string replaced(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kReplacement;
  return out;
}

struct SanitizeCase {
  const char* what;
  std::string bytes;
  std::string expected;
};

// One U+FFFD per maximal subpart, as the WHATWG decoder and browsers count.
TEST(SanitizeUtf8, EachInvalidSequenceBecomesOneReplacement) {
  // Example: the overlong slash yields two replacements because neither byte can begin a valid
  // sequence. A cut-off three-byte lead with its one continuation byte is a single maximal
  // subpart, so it yields one.
  const SanitizeCase cases[] = {
      {"valid text is kept", "Réunion 👋 « ok »", "Réunion 👋 « ok »"},
      {"empty", "", ""},
      {"embedded NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"lone continuation byte", "a\x80z", "a" + replaced(1) + "z"},
      {"Latin-1 e acute", "Caf\xE9", "Caf" + replaced(1)},
      {"Latin-1 byte before ASCII", "\xE9t\xE9", replaced(1) + "t" + replaced(1)},
      {"truncated three-byte sequence",
       "\xE2\x82"
       "A",
       replaced(1) + "A"},
      {"truncated at the end", "ok\xF0\x9F\x91", "ok" + replaced(1)},
      {"overlong slash", "\xC0\xAF", replaced(2)},
      {"overlong three-byte", "\xE0\x80\xAF", replaced(3)},
      {"UTF-16 surrogate", "\xED\xA0\x80", replaced(3)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", replaced(4)},
      {"bytes that never start a sequence", "\xF5\xFF\xFE", replaced(3)},
      {"largest code point is kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"U+FFFD itself is kept", kReplacement, kReplacement},
  };
  for (const auto& c : cases) {
    std::string out = base::sanitize_utf8(c.bytes);
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_TRUE(base::is_valid_utf8(out)) << c.what;
    // The validator must agree with the sanitiser: input counts as valid exactly when sanitising
    // leaves it unchanged.
    EXPECT_EQ(base::is_valid_utf8(c.bytes), c.bytes == c.expected) << c.what;
  }
}

// Hostile input of real size: random bytes never survive as invalid text, and
// sanitising twice changes nothing.
TEST(SanitizeUtf8, RandomBytesAlwaysComeOutValid) {
  // The fixed seed makes the 200 rounds of 4096 bytes the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(random));
    std::string once = base::sanitize_utf8(bytes);
    ASSERT_TRUE(base::is_valid_utf8(once));
    ASSERT_EQ(base::sanitize_utf8(once), once);
    // The round trip through UTF-16 must replace bad bytes exactly as sanitize_utf8 does.
    ASSERT_EQ(base::utf16_to_utf8(base::utf8_to_utf16(bytes)), once);
  }
}

TEST(Latin1ToUtf8, EveryByteIsItsCodePoint) {
  EXPECT_EQ(base::latin1_to_utf8("\xC9"
                                 "diteur \xAB caf\xE9 \xBB"),
            "Éditeur « café »");
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Each of the 256 bytes must become one UTF-16 unit equal to its value, which shows that
  // latin1_to_utf8 maps every byte.
  std::u16string wide = base::utf8_to_utf16(base::latin1_to_utf8(all));
  ASSERT_EQ(wide.size(), 256u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(wide[static_cast<std::size_t>(c)], static_cast<char16_t>(c));
}

TEST(Trim, StopsAtInvalidBytesAndRemovesUnicodeBlanks) {
  // Multi-byte Unicode blanks at both ends are trimmed along with ASCII ones. The other two cases
  // show that trimming stops at bytes that are not valid UTF-8 and leaves them in place.
  EXPECT_EQ(base::trim("\xE2\x80\x83 \t texte \xC2\xA0\n"), "texte");
  EXPECT_EQ(base::trim(" \xFF "), "\xFF");
  EXPECT_EQ(base::trim(" \xE2\x80 "), "\xE2\x80");
}

}  // namespace
