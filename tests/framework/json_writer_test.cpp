// The quick JSON writer gives nlohmann's own compact text, byte for byte,
// for every kind of value and string, invalid UTF-8 included.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "framework/json/json_writer.hpp"

namespace {

// The reference is nlohmann's compact dump (indent -1, no ASCII escaping) with the replace
// handler. Invalid UTF-8 becomes U+FFFD instead of throwing, and write_json must match that byte
// for byte.
std::string reference(const fw::OrderedJson& value) {
  return value.dump(-1, ' ', false, fw::OrderedJson::error_handler_t::replace);
}

// Strings that put every kind of byte at every place of an eight-byte word
// and across its borders.
std::vector<std::string> hostile_strings() {
  std::vector<std::string> strings = {
      "",
      "plain ascii that runs well past one word of eight bytes",
      "quote\" backslash\\ slash/ tab\t newline\n return\r back\b feed\f",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f",
      "é’ 日本 😀 \xe2\x80\xa8 \xe2\x80\xa9",
      "cut \xe2\x80",
      "lone continuation \x80 here",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80 half",
      "beyond \xf4\x90\x80\x80 the last",
      "\xff\xfe",
      "</script><!--",
  };
  // Each special text is placed at offsets 0 to 16 of 24 'a's, so it sits at every position of an
  // eight-byte word and straddles the border between two words. For example, at 7 the two bytes of
  // "é" span bytes 7 and 8. "\xc3" alone is a cut-off lead byte. This adds 17 × 7 = 119 strings to
  // the 13 above.
  for (std::size_t at = 0; at < 17; ++at) {
    for (const char* special : {"\"", "\\", "\n", "\x1f", "\xc3\xa9", "\xc3", "\x7f"}) {
      std::string text(24, 'a');
      text.insert(at, special);
      strings.push_back(text);
    }
  }
  return strings;
}

TEST(JsonWriter, WritesWhatNlohmannWrites) {
  std::vector<fw::OrderedJson> values = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(),
      1.5,
      -0.0,
      2.0,
      1e300,
      0.1,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      fw::OrderedJson::array(),
      fw::OrderedJson::object(),
      fw::OrderedJson::binary({1, 2, 3}),
      fw::OrderedJson{
          {"z", 1}, {"a", {1, "two", nullptr, {{"deep", {true}}}}}, {"m", fw::OrderedJson::object()}},
  };
  for (const std::string& text : hostile_strings()) {
    values.push_back(text);
    // Each string is also tried as an object key and inside an array, so key escaping is checked
    // as well.
    values.push_back(fw::OrderedJson{{text, text}, {"list", {text, 1, text}}});
  }
  for (const fw::OrderedJson& value : values) {
    const std::string expected = reference(value);
    EXPECT_EQ(fw::write_json(value), expected) << expected;
    // The sorted kind too, whose objects come out in key order.
    const fw::Json sorted = value;
    EXPECT_EQ(fw::write_json(sorted), sorted.dump(-1, ' ', false, fw::Json::error_handler_t::replace))
        << expected;
  }
}

TEST(JsonWriter, KeepsTheOrderOfOrderedObjectsAndReplacesBadBytes) {
  EXPECT_EQ(fw::write_json(fw::OrderedJson{{"b", 1}, {"a", 2}}), R"({"b":1,"a":2})");
  EXPECT_EQ(fw::write_json(fw::Json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})");
  EXPECT_EQ(fw::write_json(fw::OrderedJson("a\xff"
                                           "b\x1f\x7f")),
            "\"a\xef\xbf\xbd"
            "b\\u001f\x7f\"");
  // The quote comes after a 100-byte run with nothing to escape, so it must still be found and
  // escaped past several words.
  EXPECT_EQ(fw::write_json(fw::OrderedJson(std::string(100, 'x') + "\"")),
            "\"" + std::string(100, 'x') + "\\\"\"");
}

// Nesting far deeper than recursion could follow on any thread's stack.
template <typename Value>
void expect_deep_nesting_written() {
  // The value is built by a loop that keeps a pointer to the innermost array, so building it needs
  // no recursion either.
  constexpr std::size_t kDepth = 100000;
  Value arrays = Value::array();
  Value* inner = &arrays;
  for (std::size_t level = 1; level < kDepth; ++level) {
    inner->push_back(Value::array());
    inner = &inner->back();
  }
  inner->push_back(1);
  EXPECT_EQ(fw::write_json(arrays), std::string(kDepth, '[') + "1" + std::string(kDepth, ']'));

  Value objects = Value::object();
  inner = &objects;
  // Each operator[] adds a null "a" member, which the next operator[] turns into an object. This
  // gives kDepth-1 "a" levels, and the assignment below makes the last one the object holding "z".
  for (std::size_t level = 1; level < kDepth; ++level) inner = &(*inner)["a"];
  *inner = Value::object();
  (*inner)["z"] = "é";
  std::string expected;
  for (std::size_t level = 1; level < kDepth; ++level) expected += R"({"a":)";
  // kDepth-1 opening `{"a":` plus the inner `{"z":"é"}` make kDepth braces, closed by one inner
  // `}` and kDepth-1 outer ones.
  expected += R"({"z":"é"})" + std::string(kDepth - 1, '}');
  EXPECT_EQ(fw::write_json(objects), expected);
}

TEST(JsonWriter, WritesNestingOfAHundredThousandLevels) {
  expect_deep_nesting_written<fw::Json>();
  // Both the sorted and the ordered kinds have their own object storage, so each is checked.
  expect_deep_nesting_written<fw::OrderedJson>();
}

}  // namespace
