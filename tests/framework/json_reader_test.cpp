// The quick JSON reader gives what nlohmann's own reader gives, value for
// value and kind for kind, or refuses what it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/json/json_reader.hpp"

namespace {

// Same kind and same value all the way down (nlohmann's == takes 0 and 0u,
// or 0.0 and -0.0, for equal). Walked with a stack of its own: the values
// compared may nest far deeper than recursion could follow.
bool same(const fw::Json& first, const fw::Json& second) {
  std::vector<std::pair<const fw::Json*, const fw::Json*>> pending{{&first, &second}};
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (a->type() != b->type()) return false;
    switch (a->type()) {
      case fw::Json::value_t::object:
        if (a->size() != b->size()) return false;
        for (auto item = a->begin(), other = b->begin(); item != a->end(); ++item, ++other) {
          if (item.key() != other.key()) return false;
          pending.emplace_back(&item.value(), &other.value());
        }
        break;
      case fw::Json::value_t::array:
        if (a->size() != b->size()) return false;
        for (std::size_t i = 0; i < a->size(); ++i) pending.emplace_back(&(*a)[i], &(*b)[i]);
        break;
      case fw::Json::value_t::number_float:
        if (a->get<double>() != b->get<double>() ||
            std::signbit(a->get<double>()) != std::signbit(b->get<double>())) {
          return false;
        }
        break;
      default:
        if (*a != *b) return false;
        break;
    }
  }
  return true;
}

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST(JsonReader, ReadsAndRefusesAsNlohmannDoes) {
  const std::string cases[] = {
      // integers, signs and sizes
      "0",
      "-0",
      "[0,-0,7,-7]",
      R"({"text":"-0","n":0})",
      "18446744073709551615",
      "18446744073709551616",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      // floats
      "-0.0",
      "1.0",
      "1e2",
      "1E+2",
      "2.5e-3",
      "5e-324",
      "1.5e-320",
      "1e308",
      "1e400",
      "-1e400",
      "0.1",
      "123456789012345678901234567890",
      // strings
      R"("a\u0000b")",
      R"("\ud83d\ude00")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"\xe2\x80\xa8\xe2\x80\xa9\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xff\"",
      "\"tab\there\"",
      R"("\/\b\f\n\r\t\"\\")",
      R"("\x41")",
      "\"\x7f\"",
      // structure
      R"({"a":1,"a":2})",
      R"({"b":[],"a":{}})",
      R"({"__proto__":{"x":1}})",
      "\xEF\xBB\xBF{}",
      "{}{}",
      "[1,]",
      "{\"a\":1,}",
      "",
      " ",
      " \t\r\n[ 1 , 2 ] \n",
      "\f[]",
      "[1]x",
      "nul",
      "true",
      "false",
      "null",
      "'quoted'",
      nested(100),
      nested(1500),
      nested(1500).substr(1),
      // far deeper than any recursion could follow
      nested(100000),
      "{\"a\":" + nested(100000) + "}",
      nested(100000).substr(1),
      // sizes past a padding or a buffer
      "\"" + std::string(64 << 10, 'x') + "\"",
      "\"" + std::string((2 << 20) + 3, 'y') + "\"",
      "[" + std::string(5000, '1') + "]",
  };
  for (const std::string& text : cases) {
    const fw::Json expected = fw::Json::parse(text, nullptr, false);
    const fw::Json got = fw::read_json(text);
    EXPECT_EQ(got.is_discarded(), expected.is_discarded()) << text.substr(0, 60);
    if (!expected.is_discarded()) {
      EXPECT_TRUE(same(got, expected)) << text.substr(0, 60) << " -> " << got.dump().substr(0, 60);
    }
  }
}

TEST(JsonReader, ACallOfTheBridgeKeepsItsKinds) {
  const fw::Json call = fw::read_json(R"({"doc":"d1","id":42,"cmd":"echo","args":{"n":-3,"x":1.5,"s":"é"}})");
  ASSERT_TRUE(call.is_object());
  EXPECT_TRUE(call["id"].is_number_unsigned());
  EXPECT_TRUE(call["args"]["n"].is_number_integer());
  EXPECT_TRUE(call["args"]["x"].is_number_float());
  EXPECT_EQ(call["args"]["s"], "é");
}

TEST(JsonReader, LoneSurrogatesAndInvalidBytesReadAsTheReplacementCharacter) {
  struct Case {
    std::string text;
    std::string value;  // the string the repaired text holds
  };
  const Case cases[] = {
      {R"("\ud800")", "\ufffd"},
      {R"("\udc00x")", "\ufffdx"},
      {R"("\uD800\u0041")", "\ufffdA"},
      {R"("\ud800\ud800\udc00")", "\ufffd\U00010000"},
      {R"("\udc00\ud800")", "\ufffd\ufffd"},
      {R"("a\ud83d")", "a\ufffd"},
      {"\"cut \xe2\x80\"", "cut \ufffd"},
      {"\"\xed\xa0\x80\"", "\ufffd\ufffd\ufffd"},
  };
  for (const Case& test : cases) {
    const std::optional<std::string> repaired = fw::replace_unreadable_characters(test.text);
    ASSERT_TRUE(repaired) << test.text;
    const fw::Json value = fw::read_json(*repaired);
    ASSERT_TRUE(value.is_string()) << *repaired;
    EXPECT_EQ(value.get<std::string>(), test.value) << test.text;
  }
  // What needs no repair is left alone: whole pairs, an escaped backslash
  // before "ud800", and a quote escaped inside a string.
  for (const char* text : {R"("\ud83d\ude00")", R"("\\ud800")", R"(["\"\\", "\u00e9"])", R"({"a":"é"})"}) {
    EXPECT_FALSE(fw::replace_unreadable_characters(text)) << text;
  }
}

TEST(JsonReader, NestingIsMeasuredOutsideStrings) {
  EXPECT_FALSE(fw::nested_deeper_than("[[1],{\"a\":[]}]", 3));
  EXPECT_TRUE(fw::nested_deeper_than("[[1],{\"a\":[[]]}]", 3));
  EXPECT_FALSE(fw::nested_deeper_than(R"(["[[[[", "\"[[[[", {"{{{{":1}])", 2));
  EXPECT_TRUE(fw::nested_deeper_than(nested(100000), 512));
  EXPECT_FALSE(fw::nested_deeper_than(nested(512), 512));
  EXPECT_TRUE(fw::nested_deeper_than(nested(513), 512));
  // A text that is not JSON is measured all the same.
  EXPECT_TRUE(fw::nested_deeper_than(std::string(1000, '{'), 512));
}

}  // namespace
