/*
 * Replaces each "{}" in the pattern, left to right, with the next value. Places left over stay as
 * literal "{}", and values left over are ignored.
 */
#include "native_system_audio/sentence.hpp"

namespace native_system_audio {

std::string fill_sentence(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size() + 64);
  auto value = values.begin();
  std::size_t from = 0;
  for (std::size_t at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}", from)) {
    out.append(pattern.substr(from, at - from));
    if (value != values.end()) {
      out.append(*value++);
    } else {
      out.append("{}");
    }
    // Skipping both braces lets "{}{}" count as two places.
    from = at + 2;
  }
  out.append(pattern.substr(from));
  return out;
}

}  // namespace native_system_audio
