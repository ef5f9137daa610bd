#include "framework/json/json_reader.hpp"

#include <simdjson.h>

#include <cstdint>
#include <optional>

#include "base/text.hpp"
#include "framework/json/json_scan.hpp"

namespace fw {
namespace {

// Texts larger than this are read by a parser of their own, so that the
// thread's parser does not keep their buffers.
constexpr std::size_t kReusedParserLimit = std::size_t{1} << 20;

class Converter {
 public:
  // simdjson reads "-0" as the integer 0 and cannot say it had a sign, which
  // nlohmann keeps in the value's kind; such texts go to nlohmann.
  explicit Converter(std::string_view text)
      : may_hold_minus_zero_(text.find("-0") != std::string_view::npos) {}

  // nlohmann's value for `element`, or nothing when only nlohmann can tell.
  std::optional<Json> value(simdjson::dom::element element) const {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
      case Type::OBJECT: {
        Json object = Json::object();
        for (simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
          auto member = value(field.value);
          if (!member) return std::nullopt;
          // A repeated key keeps its last value, as nlohmann's reader does.
          object[std::string(field.key)] = std::move(*member);
        }
        return object;
      }
      case Type::ARRAY: {
        Json array = Json::array();
        for (simdjson::dom::element item : simdjson::dom::array(element)) {
          auto entry = value(item);
          if (!entry) return std::nullopt;
          array.push_back(std::move(*entry));
        }
        return array;
      }
      case Type::INT64: {
        const std::int64_t number = std::int64_t(element);
        if (number < 0) return Json(number);
        if (number == 0 && may_hold_minus_zero_) return std::nullopt;
        // nlohmann keeps every integer written without a sign as unsigned.
        return Json(static_cast<std::uint64_t>(number));
      }
      case Type::UINT64:
        return Json(std::uint64_t(element));
      case Type::DOUBLE:
        return Json(double(element));
      case Type::STRING:
        return Json(std::string(std::string_view(element)));
      case Type::BOOL:
        return Json(bool(element));
      case Type::NULL_VALUE:
        return Json(nullptr);
    }
    return std::nullopt;
  }

 private:
  bool may_hold_minus_zero_;
};

std::optional<Json> read_quickly(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  return Converter(text).value(root);
}

// The UTF-16 unit written by the four hex digits at `at`, if they are four.
std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) {
  return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(unsigned unit) {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// Rewrites, in place, every escape of a lone surrogate inside the strings of
// `text` as the escape of U+FFFD (both are six characters); true when it
// changed anything.
bool replace_lone_surrogate_escapes(std::string& text) {
  bool changed = false;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\' || at + 1 >= text.size()) continue;
    if (text[at + 1] != 'u') {
      ++at;  // the escaped character, which may be a quote
      continue;
    }
    const std::optional<unsigned> unit = hex_unit(text, at + 2);
    if (!unit) continue;  // not JSON: the reader refuses it
    if (is_high_surrogate(*unit) && at + 11 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
      if (auto next = hex_unit(text, at + 8); next && is_low_surrogate(*next)) {
        at += 11;  // a whole pair
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      text.replace(at + 2, 4, "fffd");
      changed = true;
    }
    at += 5;
  }
  return changed;
}

bool may_escape_a_surrogate(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> replace_unreadable_characters(std::string_view text) {
  const bool valid = simdjson::validate_utf8(text.data(), text.size());
  if (valid && !may_escape_a_surrogate(text)) return std::nullopt;
  std::string repaired = valid ? std::string(text) : base::sanitize_utf8(text);
  if (!replace_lone_surrogate_escapes(repaired) && valid) return std::nullopt;
  return repaired;
}

bool nested_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        // To the closing quote, over escaped characters.
        for (at = unescaped_utf8_end(text, at + 1); at < text.size() && text[at] != '"';
             at = unescaped_utf8_end(text, at + 1)) {
          if (text[at] == '\\') ++at;
        }
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Json read_json(std::string_view text) {
  std::optional<Json> quick;
  try {
    if (text.size() <= kReusedParserLimit) {
      thread_local simdjson::dom::parser parser;
      quick = read_quickly(parser, text);
    } else {
      simdjson::dom::parser parser;
      quick = read_quickly(parser, text);
    }
  } catch (...) {
    // Out of memory and the like: nlohmann's reader has the last word.
  }
  if (quick) return std::move(*quick);
  // What simdjson refuses or cannot tell apart (numbers beyond 64 bits, a
  // byte-order mark, deeper nesting, text that is not JSON) is nlohmann's to
  // read or refuse.
  return Json::parse(text, nullptr, false);
}

}  // namespace fw
