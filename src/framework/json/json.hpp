#pragma once
#include <nlohmann/json.hpp>

namespace fw {
using Json = nlohmann::json;
// Answers and event payloads keep their keys in the order they were written.
using OrderedJson = nlohmann::ordered_json;
}  // namespace fw
