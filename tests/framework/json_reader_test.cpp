// The quick JSON reader gives what nlohmann's own reader gives, value for
// value and kind for kind, or refuses what it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/json/json_reader.hpp"

namespace {

// Same kind and same value all the way down (nlohmann's == takes 0 and 0u,
// or 0.0 and -0.0, for equal).
bool same(const fw::Json& a, const fw::Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case fw::Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto item = a.begin(), other = b.begin(); item != a.end(); ++item, ++other) {
        if (item.key() != other.key() || !same(item.value(), other.value())) return false;
      }
      return true;
    }
    case fw::Json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
      }
      return true;
    case fw::Json::value_t::number_float:
      return a.get<double>() == b.get<double>() &&
             std::signbit(a.get<double>()) == std::signbit(b.get<double>());
    default:
      return a == b;
  }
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

}  // namespace
