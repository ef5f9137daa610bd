/*
 * Checks fw::SemVer against the Semantic Versioning 2.0.0 rules: parse splits major, minor, patch,
 * pre-release and build, to_string must print the input back unchanged, and every malformed form
 * is refused. compare, found by argument-dependent lookup, must return exactly -1, 0 or 1 by
 * precedence, ignore build metadata, and order numeric identifiers longer than 64 bits by value.
 */
#include <gtest/gtest.h>

#include "framework/config.hpp"

namespace {

// Each case gives the expected parts, with empty strings for an absent pre-release or build; the
// round trip through to_string proves nothing is normalised away.
TEST(SemVer, ParsesValidVersionsAndPrintsThemBack) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // The last case is 2^64−1, the largest value a std::uint64_t holds, so the parse must accept it
  // without overflow.
  const Case cases[] = {
      {"1.6.3", 1, 6, 3, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"2.0.0-beta.1+exp.sha.5114f85", 2, 0, 0, "beta.1", "exp.sha.5114f85"},
      {"1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay", 1, 0, 0, "alpha-a.b-c-somethinglong",
       "build.1-aef.1-its-okay"},
      {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", 1, 0, 0, "", "0.build.1-rc.10000aaa-kk-0.1"},
      {"1.0.0-0A.is.legal", 1, 0, 0, "0A.is.legal", ""},
      {"1.0.0+001", 1, 0, 0, "", "001"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = fw::SemVer::parse(c.text);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
    EXPECT_EQ(version->pre_release, c.pre);
    EXPECT_EQ(version->build, c.build);
    EXPECT_EQ(version->to_string(), c.text);
  }
}

// Covers missing or extra parts, blanks, leading zeros in numbers and numeric pre-release
// identifiers, empty identifiers, characters outside [0-9A-Za-z-], a second '+', and 2^64, one
// past the largest major.
TEST(SemVer, RefusesEveryOtherForm) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-alpha..1",
                           "1.2.3-alpha_beta",
                           "1.2.3+build..1",
                           "1.2.3+é",
                           "-1.2.3",
                           "1.-2.3",
                           "1.2.-3",
                           "+1.2.3",
                           "1.2.3-+",
                           "18446744073709551616.0.0",
                           "1.2.3-beta+exp+more",
                           "a.b.c",
                           "1..3"}) {
    EXPECT_FALSE(fw::SemVer::parse(text).has_value()) << '"' << text << '"';
  }
}

// The order shows numeric identifiers compared by value (2 < 10, beta.2 < beta.11), numeric below
// alphanumeric, a longer list above its own prefix, and a pre-release below its release.
TEST(SemVer, ComparesByPrecedence) {
  // Each version ranks strictly above the one before it.
  const char* ascending[] = {"0.9.9",
                             "1.0.0-0",
                             "1.0.0-2",
                             "1.0.0-10",
                             "1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.1",
                             "1.1.0",
                             "1.6.3",
                             "1.10.0",
                             "2.0.0",
                             "10.0.0"};
  // Every ordered pair, the diagonal included, so equality and both directions are checked.
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      const auto a = fw::SemVer::parse(ascending[i]);
      const auto b = fw::SemVer::parse(ascending[j]);
      ASSERT_TRUE(a && b);
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(compare(*a, *b), expected) << ascending[i] << " vs " << ascending[j];
    }
  }
}

// The 23-digit and 24-digit identifiers both exceed 64 bits, yet must still compare as numbers,
// and numbers still rank below "a".
TEST(SemVer, IgnoresBuildMetadataAndComparesHugeNumericIdentifiers) {
  const auto plain = *fw::SemVer::parse("1.6.3");
  EXPECT_EQ(compare(plain, *fw::SemVer::parse("1.6.3+build.7")), 0);
  EXPECT_EQ(compare(*fw::SemVer::parse("1.0.0-99999999999999999999999"),
                    *fw::SemVer::parse("1.0.0-100000000000000000000000")),
            -1);
  EXPECT_EQ(compare(*fw::SemVer::parse("1.0.0-99999999999999999999999"), *fw::SemVer::parse("1.0.0-a")), -1);
}

}  // namespace
