#pragma once
// Values written as JSON text for the pages: the same text as nlohmann's own
// compact writer with invalid UTF-8 replaced (`dump(-1, ' ', false,
// error_handler_t::replace)`), in a small part of its time on long strings,
// which it reads byte by byte.

#include <string>

#include "framework/json/json.hpp"

namespace fw {

std::string write_json(const OrderedJson& value);
std::string write_json(const Json& value);

}  // namespace fw
