#include "framework/json/json_reader.hpp"

#include <simdjson.h>

#include <cstdint>
#include <optional>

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

}  // namespace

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
