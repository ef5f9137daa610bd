#include <gtest/gtest.h>

#include "framework/permissions.hpp"

namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class GlobMatch : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, AnswersAsExpected) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.matches) << c.pattern << " against " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    testing::Values(
        // A pattern without wildcards is the label itself, nothing more.
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false}, GlobCase{"main", "main2", false},
        GlobCase{"main", "mai", false}, GlobCase{"main", "", false}, GlobCase{"main", "splashscreen", false},
        GlobCase{"", "", true}, GlobCase{"", "main", false},
        // '*' spans any run, empty included.
        GlobCase{"*", "", true}, GlobCase{"*", "splashscreen", true}, GlobCase{"main-*", "main-", true},
        GlobCase{"main-*", "main-settings", true}, GlobCase{"main-*", "main", false},
        GlobCase{"*screen", "splashscreen", true}, GlobCase{"a*b*c", "aXXbYYc", true},
        GlobCase{"a*b*c", "aXXbYY", false}, GlobCase{"*a*a*a*", "aaa", true},
        GlobCase{"*a*a*a*", "aa", false}, GlobCase{"a*", "a/b", true},
        // '?' is exactly one character, a multi-byte one included.
        GlobCase{"ma?n", "main", true}, GlobCase{"ma?n", "man", false}, GlobCase{"?", "é", true},
        GlobCase{"??", "é", false},
        // Classes, ranges, negation, and a ']' that is a member.
        GlobCase{"w[0-9]", "w7", true}, GlobCase{"w[0-9]", "wa", false}, GlobCase{"w[!0-9]", "wa", true},
        GlobCase{"w[!0-9]", "w3", false}, GlobCase{"w[^a]", "wb", true}, GlobCase{"[]x]", "]", true},
        GlobCase{"[ab]*", "beta", true}, GlobCase{"[ab]*", "gamma", false}, GlobCase{"[*]", "*", true},
        GlobCase{"[*]", "a", false}, GlobCase{"x[é]", "xé", true},
        // An unclosed '[' is an ordinary character.
        GlobCase{"a[b", "a[b", true}, GlobCase{"a[b", "ab", false}));

TEST(GlobMatchLong, PathologicalPatternStaysFast) {
  // A backtracking matcher would take exponential time here.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "a*";
  pattern += "b";
  EXPECT_FALSE(fw::glob_match(pattern, std::string(200, 'a')));
}

}  // namespace
