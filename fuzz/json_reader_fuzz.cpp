// The quick JSON reader against nlohmann's own: the same value, kind for
// kind, or the same refusal, whatever the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/json/json_reader.hpp"

namespace {

bool same(const fw::Json& a, const fw::Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto item = a.begin(), other = b.begin(); item != a.end(); ++item, ++other) {
      if (item.key() != other.key() || !same(item.value(), other.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    return a.get<double>() == b.get<double>() &&
           std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fw::Json expected = fw::Json::parse(text, nullptr, false);
  const fw::Json got = fw::read_json(text);
  if (got.is_discarded() != expected.is_discarded()) std::abort();
  if (!expected.is_discarded() && !same(got, expected)) std::abort();
  return 0;
}
