#pragma once
// JSON text from outside read into a value: the same value, or the same
// refusal, as nlohmann's own reader gives, in a small part of its time (the
// page's calls and their arguments can be large).

#include <string_view>

#include "framework/json/json.hpp"

namespace fw {

// As Json::parse(text, nullptr, false): a discarded value when the text is
// not JSON.
Json read_json(std::string_view text);

}  // namespace fw
