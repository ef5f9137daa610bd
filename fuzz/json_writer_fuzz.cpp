// The quick JSON writer against nlohmann's own: the same text, byte for byte,
// for whatever value the input reads as, and for the input's bytes as a
// string, a key and an element (invalid UTF-8 and control bytes included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/json/json_reader.hpp"
#include "framework/json/json_writer.hpp"

namespace {

template <typename Value>
void check(const Value& value) {
  if (fw::write_json(value) != value.dump(-1, ' ', false, Value::error_handler_t::replace)) std::abort();
}

// nlohmann's writer and its copies recurse, ours does not: past this depth
// ours is held to its own text read back, which must come out the same.
constexpr std::size_t kReferenceDepth = 1000;

void check_deep(const fw::OrderedJson& value) {
  const std::string written = fw::write_json(value);
  const fw::OrderedJson again = fw::OrderedJson::parse(written, nullptr, false);
  if (again.is_discarded() || fw::write_json(again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const fw::OrderedJson parsed = fw::OrderedJson::parse(text, nullptr, false);
  if (!parsed.is_discarded() && fw::nested_deeper_than(text, kReferenceDepth)) {
    check_deep(parsed);
  } else if (!parsed.is_discarded()) {
    check(parsed);
    check(fw::Json(parsed));
  }
  check(fw::OrderedJson(text));
  check(fw::OrderedJson{{text, {text, 1}}, {"after", text}});
  check(fw::Json{{text, {text, 1}}, {"after", text}});
  return 0;
}
