/*
 * Checks the update records the commands produce. format_pub_date turns a ReleaseDate into text,
 * and to_json of AppUpdateInfo writes every key in a fixed order. DownloadProgress turns a stream
 * of chunks into started and progress events, with a capped percent and a saturating counter.
 * parse_update_endpoints trims the entries, skips blank ones and stops at the first invalid URL.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/text.hpp"
#include "main/updates/app_update.hpp"
#include "release_date_fields.hpp"

namespace telvanor {
namespace {

using fw::updater::ReleaseDate;
using update_test::date;

TEST(PubDate, TextForm) {
  // The hour is not padded, and the fraction drops trailing zeros but keeps at least one digit.
  // The offset is a signed hh:mm:ss, so 3723 s gives "+01:02:03" and -19800 gives "-05:30:00".
  // Years are padded to four digits, with a minus sign below zero and a plus sign above 9999.
  const std::vector<std::pair<ReleaseDate, std::string>> cases = {
      {date(2026, 3, 1, 9, 5, 0, 0, 0), "2026-03-01 9:05:00.0 +00:00:00"},
      {date(2026, 3, 1, 14, 30, 15, 250000000, 7200), "2026-03-01 14:30:15.25 +02:00:00"},
      {date(2026, 12, 31, 0, 0, 9, 123456789, -19800), "2026-12-31 0:00:09.123456789 -05:30:00"},
      {date(2026, 1, 2, 23, 59, 59, 1, 3723), "2026-01-02 23:59:59.000000001 +01:02:03"},
      {date(99, 1, 1, 0, 0, 0, 100000000, -1), "0099-01-01 0:00:00.1 -00:00:01"},
      {date(0, 1, 1, 0, 0, 0, 0, 0), "0000-01-01 0:00:00.0 +00:00:00"},
      {date(-1, 1, 1, 0, 0, 0, 0, 0), "-0001-01-01 0:00:00.0 +00:00:00"},
      {date(-12345, 1, 1, 0, 0, 0, 0, 0), "-12345-01-01 0:00:00.0 +00:00:00"},
      {date(9999, 1, 1, 0, 0, 0, 0, 0), "9999-01-01 0:00:00.0 +00:00:00"},
      {date(10000, 1, 1, 0, 0, 0, 0, 0), "+10000-01-01 0:00:00.0 +00:00:00"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_pub_date(value), text);
}

TEST(AppUpdateInfo, EveryKeyInOrderWithNulls) {
  // Missing notes and pubDate appear as null instead of being left out.
  EXPECT_EQ(to_json(AppUpdateInfo{"1.7.0", "1.6.3", std::nullopt, std::nullopt}).dump(),
            R"({"version":"1.7.0","currentVersion":"1.6.3","notes":null,"pubDate":null})");
  EXPECT_EQ(to_json(AppUpdateInfo{"1.7.0", "1.6.3", "n", "d"}).dump(),
            R"({"version":"1.7.0","currentVersion":"1.6.3","notes":"n","pubDate":"d"})");
}

// Runs the chunk callback over (length, total) pairs and returns the events' JSON.
std::vector<std::string> events_for(
    const std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>& chunks) {
  std::vector<std::string> events;
  // The callback captures events by reference, so progress must not outlive this function.
  DownloadProgress progress(
      [&](const UpdateDownloadProgress& event) { events.push_back(to_json(event).dump()); });
  for (const auto& [length, total] : chunks) progress.on_chunk(length, total);
  return events;
}

TEST(DownloadProgress, KnownChunksOfAnAnnouncedLength) {
  // The first chunk also produces a "started" event with downloaded 0, so three chunks give four
  // events. The percent is downloaded*100/total, so 300 of 1000 gives 30.0.
  auto events = events_for({{100, 1000}, {200, 1000}, {700, 1000}});
  const std::vector<std::string> expected = {
      R"({"kind":"started","chunkLength":null,"contentLength":1000,"downloaded":0,"progressPercent":0.0})",
      R"({"kind":"progress","chunkLength":100,"contentLength":1000,"downloaded":100,"progressPercent":10.0})",
      R"({"kind":"progress","chunkLength":200,"contentLength":1000,"downloaded":300,"progressPercent":30.0})",
      R"({"kind":"progress","chunkLength":700,"contentLength":1000,"downloaded":1000,"progressPercent":100.0})",
  };
  EXPECT_EQ(events, expected);
  EXPECT_EQ(
      to_json(download_finished()).dump(),
      R"({"kind":"finished","chunkLength":null,"contentLength":null,"downloaded":null,"progressPercent":100.0})");
}

TEST(DownloadProgress, NoAnnouncedLength) {
  // With no total, the percent is null while downloaded still adds up: 5+7 = 12.
  auto events = events_for({{5, std::nullopt}, {7, std::nullopt}});
  const std::vector<std::string> expected = {
      R"({"kind":"started","chunkLength":null,"contentLength":null,"downloaded":0,"progressPercent":null})",
      R"({"kind":"progress","chunkLength":5,"contentLength":null,"downloaded":5,"progressPercent":null})",
      R"({"kind":"progress","chunkLength":7,"contentLength":null,"downloaded":12,"progressPercent":null})",
  };
  EXPECT_EQ(events, expected);
}

TEST(DownloadProgress, AnAnnouncedLengthOfZeroWithDataArriving) {
  // A total of zero gives 0.0 instead of dividing by zero, however much data arrives.
  auto events = events_for({{10, 0}, {20, 0}});
  const std::vector<std::string> expected = {
      R"({"kind":"started","chunkLength":null,"contentLength":0,"downloaded":0,"progressPercent":0.0})",
      R"({"kind":"progress","chunkLength":10,"contentLength":0,"downloaded":10,"progressPercent":0.0})",
      R"({"kind":"progress","chunkLength":20,"contentLength":0,"downloaded":30,"progressPercent":0.0})",
  };
  EXPECT_EQ(events, expected);
}

TEST(DownloadProgress, MoreBytesThanAnnouncedStayAtOneHundred) {
  // The percent is capped at 100: 1200 of 1000 and 6200 of 1000 both show 100.0.
  auto events = events_for({{600, 1000}, {600, 1000}, {5000, 1000}});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NE(events[1].find(R"("downloaded":600,"progressPercent":60.0)"), std::string::npos) << events[1];
  EXPECT_NE(events[2].find(R"("downloaded":1200,"progressPercent":100.0)"), std::string::npos) << events[2];
  EXPECT_NE(events[3].find(R"("downloaded":6200,"progressPercent":100.0)"), std::string::npos) << events[3];
}

TEST(DownloadProgress, TheCounterSaturates) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // (max-1)+5 stays at max instead of wrapping around to 3, and adding max to max stays at max
  // too.
  auto events = events_for({{kMax - 1, kMax}, {5, kMax}, {kMax, kMax}});
  ASSERT_EQ(events.size(), 4u);
  EXPECT_NE(events[1].find(R"("downloaded":18446744073709551614,)"), std::string::npos) << events[1];
  EXPECT_NE(events[2].find(R"("downloaded":18446744073709551615,"progressPercent":100.0)"), std::string::npos)
      << events[2];
  EXPECT_NE(events[3].find(R"("chunkLength":18446744073709551615,"contentLength":18446744073709551615,)"
                           R"("downloaded":18446744073709551615,)"),
            std::string::npos)
      << events[3];
}

TEST(DownloadProgress, PercentAtFullPrecision) {
  // The percent is a double written at full precision: 1 of 3 gives 33.33333333333333.
  auto events = events_for({{1, 3}, {1, 3}});
  EXPECT_NE(events[1].find(R"("progressPercent":33.33333333333333)"), std::string::npos) << events[1];
  EXPECT_NE(events[2].find(R"("progressPercent":66.66666666666666)"), std::string::npos) << events[2];
}

TEST(UpdateEndpoints, TrimsSkipsBlanksAndKeepsOrderAndDuplicates) {
  // Entries are trimmed, including non-breaking and em spaces, and blank ones are dropped. Order
  // and duplicates are kept, so these five inputs give three URLs.
  auto urls = parse_update_endpoints(
      {"  https://a.test/x.json\t", "", " \u00a0\u2003", "https://b.test/y", "https://a.test/x.json"});
  ASSERT_TRUE(urls) << urls.error();
  ASSERT_EQ(urls->size(), 3u);
  EXPECT_EQ((*urls)[0].text(), "https://a.test/x.json");
  EXPECT_EQ((*urls)[1].text(), "https://b.test/y");
  EXPECT_EQ((*urls)[2].text(), "https://a.test/x.json");
  EXPECT_TRUE(parse_update_endpoints({}).value().empty());
  // Not https, but absolute: the updater, not the parser, refuses them.
  EXPECT_TRUE(parse_update_endpoints({"http://a.test/", "ftp://b.test/"}));
}

TEST(UpdateEndpoints, TheFirstInvalidOneStops) {
  // Parsing stops at the first invalid entry even after a valid one. The error names that entry
  // trimmed, and the size check requires a non-empty detail after the prefix.
  for (const char* text : {"abc", " abc ", "https://", "://x", "https://exa mple.test/"}) {
    auto urls = parse_update_endpoints({"https://ok.test/", text, "also not a url"});
    ASSERT_FALSE(urls) << text;
    const std::string trimmed(base::trim(text));
    EXPECT_TRUE(urls.error().starts_with("Endpoint de mise à jour invalide (" + trimmed + ") : "))
        << urls.error();
    EXPECT_GT(urls.error().size(), ("Endpoint de mise à jour invalide (" + trimmed + ") : ").size());
  }
}

}  // namespace
}  // namespace telvanor
