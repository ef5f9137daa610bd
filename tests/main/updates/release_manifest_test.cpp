/*
 * Checks parse_release_date and parse_release_manifest against tables of accepted and refused
 * text. Each accepted date is compared with one built field by field by date(). Manifests are
 * checked for every field read back, for optional fields left empty whether absent or null, and
 * for a list of malformed inputs that must fail.
 */
#include "framework/updater/release_manifest.hpp"

#include <gtest/gtest.h>

#include "release_date_fields.hpp"

namespace fw::updater {
namespace {

using update_test::date;

TEST(ReleaseDate, AcceptedForms) {
  // Offsets are held in seconds east of UTC: "+02:00" gives 7200, "-05:30" gives -(5*3600+30*60) =
  // -19800, and "+23:59" gives 86340. The fraction ".25" becomes 250000000 ns. Lower-case "t" and
  // "z" and a space separator are accepted.
  const std::vector<std::pair<std::string, ReleaseDate>> cases = {
      {"2026-03-01T09:05:00Z", date(2026, 3, 1, 9, 5, 0, 0, 0)},
      {"2026-03-01t09:05:00z", date(2026, 3, 1, 9, 5, 0, 0, 0)},
      {"2026-03-01 09:05:00+00:00", date(2026, 3, 1, 9, 5, 0, 0, 0)},
      {"2026-03-01T14:30:15.25+02:00", date(2026, 3, 1, 14, 30, 15, 250000000, 7200)},
      {"2026-03-01T14:30:15.123456789-05:30", date(2026, 3, 1, 14, 30, 15, 123456789, -19800)},
      {"2024-02-29T23:59:59.000000001Z", date(2024, 2, 29, 23, 59, 59, 1, 0)},
      {"0000-01-01T00:00:00+23:59", date(0, 1, 1, 0, 0, 0, 0, 86340)},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_release_date(text);
    // ASSERT ends the test at the first refused form, so *parsed below is only read after a
    // success.
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ReleaseDate, RefusedForms) {
  // Refused: empty text, date only, no seconds, month 13, February 29 of 2025, April 31, hour 24,
  // minute 60, second 60, no offset, empty fraction, ten fraction digits, offset without colon,
  // offset hour 24, trailing space, signed year, one-digit month and a trailing non-ASCII byte.
  for (const char* text :
       {"", "2026-03-01", "2026-03-01T09:05Z", "2026-13-01T09:05:00Z", "2025-02-29T09:05:00Z",
        "2026-04-31T09:05:00Z", "2026-03-01T24:00:00Z", "2026-03-01T09:60:00Z", "2026-03-01T09:05:60Z",
        "2026-03-01T09:05:00", "2026-03-01T09:05:00.Z", "2026-03-01T09:05:00.1234567890Z",
        "2026-03-01T09:05:00+0200", "2026-03-01T09:05:00+24:00", "2026-03-01T09:05:00Z ",
        "+2026-03-01T09:05:00Z", "2026-3-01T09:05:00Z", "2026-03-01T09:05:00\xff"}) {
    EXPECT_FALSE(parse_release_date(text)) << text;
  }
}

// One installer entry; the test reads it back by that same key.
constexpr const char* kManifest = R"({
  "version": "1.7.0",
  "notes": "Corrections",
  "pubDate": "2026-03-01T09:05:00Z",
  "installers": {"linux-x86_64": {"url": "https://example.test/a", "signature": "c2ln"}}
})";

TEST(ReleaseManifest, ReadsEveryField) {
  auto manifest = parse_release_manifest(kManifest);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version.to_string(), "1.7.0");
  EXPECT_EQ(manifest->notes, "Corrections");
  EXPECT_EQ(manifest->pub_date, date(2026, 3, 1, 9, 5, 0, 0, 0));
  // ASSERT stops the test before the at() lookups if the map does not hold exactly one entry.
  ASSERT_EQ(manifest->installers.size(), 1u);
  EXPECT_EQ(manifest->installers.at("linux-x86_64").url, "https://example.test/a");
  EXPECT_EQ(manifest->installers.at("linux-x86_64").signature, "c2ln");
}

TEST(ReleaseManifest, NullAndAbsentOptionalFields) {
  // An absent key and an explicit JSON null give the same result, and an empty installers object
  // and a pre-release version are accepted.
  for (const char* text :
       {R"({"version": "2.0.0-beta.1", "installers": {}})",
        R"({"version": "2.0.0-beta.1", "notes": null, "pubDate": null, "installers": {}})"}) {
    auto manifest = parse_release_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->notes, std::nullopt);
    EXPECT_EQ(manifest->pub_date, std::nullopt);
  }
}

TEST(ReleaseManifest, RefusedManifests) {
  // Refused: empty text, a non-object, invalid JSON, no version, a numeric version, a "v" prefix,
  // a two-part version, no installers, installers as an array, numeric notes, an unreadable
  // pubDate, an installer given as a string, an installer without a signature or url, invalid
  // UTF-8 in notes, and 100000 opening brackets.
  const std::vector<std::string> cases = {
      "",
      "[]",
      "not json",
      R"({"installers": {}})",
      R"({"version": 1, "installers": {}})",
      R"({"version": "v1.7.0", "installers": {}})",
      R"({"version": "1.7", "installers": {}})",
      R"({"version": "1.7.0"})",
      R"({"version": "1.7.0", "installers": []})",
      R"({"version": "1.7.0", "notes": 3, "installers": {}})",
      R"({"version": "1.7.0", "pubDate": "yesterday", "installers": {}})",
      R"({"version": "1.7.0", "installers": {"linux-x86_64": "https://x"}})",
      R"({"version": "1.7.0", "installers": {"linux-x86_64": {"url": "https://x"}}})",
      R"({"version": "1.7.0", "installers": {"linux-x86_64": {"signature": "x"}}})",
      std::string(R"({"version": "1.7.0", "notes": ")") + "\xc3\x28" + R"(", "installers": {}})",
      std::string(100000, '['),
  };
  // Only the first 80 characters are printed, so the deep-nesting case stays readable.
  for (const auto& text : cases) EXPECT_FALSE(parse_release_manifest(text)) << text.substr(0, 80);
}

}  // namespace
}  // namespace fw::updater
