// The quick JSON reader against nlohmann's own: the same value, kind for
// kind, or the same refusal, whatever the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "framework/json/json_reader.hpp"

namespace {

// Kind for kind and value for value, walked with a stack of its own: the
// text may nest as deep as its length allows, far beyond what recursion
// could follow.
bool same(const fw::Json& first, const fw::Json& second) {
  std::vector<std::pair<const fw::Json*, const fw::Json*>> stack{{&first, &second}};
  while (!stack.empty()) {
    const fw::Json& a = *stack.back().first;
    const fw::Json& b = *stack.back().second;
    stack.pop_back();
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
      for (auto item = a.begin(), other = b.begin(); item != a.end(); ++item, ++other) {
        if (item.key() != other.key()) return false;
        stack.emplace_back(&item.value(), &other.value());
      }
    } else if (a.is_array()) {
      for (std::size_t i = 0; i < a.size(); ++i) stack.emplace_back(&a[i], &b[i]);
    } else if (a.is_number_float()) {
      if (a.get<double>() != b.get<double>() ||
          std::signbit(a.get<double>()) != std::signbit(b.get<double>()))
        return false;
    } else if (a != b) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fw::Json expected = fw::Json::parse(text, nullptr, false);
  const fw::Json got = fw::read_json(text);
  if (got.is_discarded() != expected.is_discarded()) std::abort();
  if (!expected.is_discarded() && !same(got, expected)) std::abort();
  // Decoded as outside text, what nlohmann read stays the same and what it
  // refused for a lone surrogate or a bad byte alone becomes readable.
  const std::optional<std::string> repaired = fw::replace_unreadable_characters(text);
  if (repaired) {
    if (!base::is_valid_utf8(*repaired) || repaired->size() < size) std::abort();
    if (!expected.is_discarded() && !same(fw::read_json(*repaired), expected)) std::abort();
  }
  (void)fw::nested_deeper_than(text, 512);
  return 0;
}
