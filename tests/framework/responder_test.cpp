// Answers reach the page whatever bytes a result or an error carries.

#include <gtest/gtest.h>

#include <optional>

#include "framework/invoke.hpp"

namespace {

struct Sent {
  bool ok = false;
  fw::Json value;
};

// Parses the text the responder sends, so a test fails on any answer that is not valid JSON. The
// result is empty if the responder never calls its sink while answer runs.
std::optional<Sent> send_through(const std::function<void(const fw::Responder&)>& answer) {
  std::optional<Sent> sent;
  fw::Responder responder([&](bool ok, std::string json_text) {
    sent = Sent{ok, fw::Json::parse(json_text)};
  });
  answer(responder);
  return sent;
}

const std::string kInvalid = "Fen\xEAtre \xFF\xFE\xC0\xAF";  // Latin-1 and bytes that are never UTF-8

// Bytes that are not valid UTF-8, whether in values or in object keys, are replaced so that the
// answer still parses. All three positions come out with the same replaced text, and the "id"
// field is unchanged.
TEST(Responder, AResultWithInvalidUtf8StillResolves) {
  fw::OrderedJson result = fw::OrderedJson::array();
  result.push_back({{"id", "window:0"}, {"name", kInvalid}});
  result.push_back(kInvalid);
  fw::OrderedJson keyed;
  keyed[kInvalid] = 1;
  result.push_back(keyed);
  auto sent = send_through([&](const fw::Responder& responder) { responder.resolve(result); });
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->ok);
  ASSERT_EQ(sent->value.size(), 3u);
  const std::string name = sent->value[0]["name"];
  EXPECT_TRUE(name.starts_with("Fen\xEF\xBF\xBDtre ")) << name;
  EXPECT_EQ(sent->value[0]["id"], "window:0");
  EXPECT_EQ(sent->value[1], name);
  EXPECT_EQ(sent->value[2].begin().key(), name);
}

// A rejection carrying such bytes is still sent as a failed answer, with the invalid byte replaced
// in the same way.
TEST(Responder, AnErrorWithInvalidUtf8StillRejects) {
  auto sent = send_through(
      [&](const fw::Responder& responder) { responder.reject("Impossible de lire : " + kInvalid); });
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->ok);
  EXPECT_TRUE(sent->value.get<std::string>().starts_with("Impossible de lire : Fen\xEF\xBF\xBDtre "));
}

// A leading UTF-8 byte order mark is stripped from JSON text before it is sent, so the page
// receives exactly "{"a":1}".
TEST(Responder, AJsonTextAnswerLosesItsByteOrderMark) {
  std::optional<std::string> sent;
  fw::Responder responder([&](bool, std::string json_text) { sent = std::move(json_text); });
  responder.resolve_json_text("\xEF\xBB\xBF{\"a\":1}");
  EXPECT_EQ(sent, "{\"a\":1}");
}

}  // namespace
