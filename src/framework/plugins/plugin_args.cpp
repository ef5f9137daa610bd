/*
 * Reads typed arguments out of the JSON object of one plugin call. find is the raw lookup, and
 * value also treats a JSON null as absent. Required readers use find, so an explicit null is
 * reported as a wrong type. Optional readers use value, so null reads as "not given". Every
 * failure becomes an error string from missing or invalid, which names the command, the key and a
 * description of what was found.
 */
#include "framework/plugins/plugin_args.hpp"

#include <cmath>

namespace fw {
namespace {

// Describes a value for error text, e.g. 3 gives "integer `3`" and true gives "boolean `true`".
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      // The string is dumped compactly with its quotes, and replace keeps invalid UTF-8 from
      // throwing while the error is built.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

const Json* PluginArgs::find(std::string_view key) const {
  // Arguments that are not an object make every key read as missing.
  if (!args_.is_object()) return nullptr;
  auto found = args_.find(key);
  return found == args_.end() ? nullptr : &*found;
}

const Json* PluginArgs::value(std::string_view key) const {
  const Json* found = find(key);
  return found == nullptr || found->is_null() ? nullptr : found;
}

// For key "path" in command "normalize" the text is "invalid args `path` for command `normalize`:
// command normalize missing required key path".
std::string PluginArgs::missing(std::string_view key) const {
  const std::string name(key);
  return "invalid args `" + name + "` for command `" + command_ + "`: command " + command_ +
         " missing required key " + name;
}

std::string PluginArgs::invalid(std::string_view key, std::string_view expected) const {
  const Json* found = find(key);
  // An absent key is described as "nothing". A "path" given as 3 reads "invalid type: integer `3`,
  // expected a string".
  const std::string got = found == nullptr ? "nothing" : describe(*found);
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: invalid type: " + got +
         ", expected " + std::string(expected);
}

OpResult<std::string> PluginArgs::string(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_string()) return std::unexpected(invalid(key, "a string"));
  return found->get<std::string>();
}

OpResult<std::optional<std::string>> PluginArgs::optional_string(std::string_view key) const {
  const Json* found = value(key);
  if (found == nullptr) return std::optional<std::string>{};
  if (!found->is_string()) return std::unexpected(invalid(key, "a string"));
  return found->get<std::string>();
}

OpResult<bool> PluginArgs::boolean(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_boolean()) return std::unexpected(invalid(key, "a boolean"));
  return found->get<bool>();
}

OpResult<std::optional<bool>> PluginArgs::optional_boolean(std::string_view key) const {
  const Json* found = value(key);
  if (found == nullptr) return std::optional<bool>{};
  if (!found->is_boolean()) return std::unexpected(invalid(key, "a boolean"));
  return found->get<bool>();
}

OpResult<double> PluginArgs::number(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_number()) return std::unexpected(invalid(key, "a number"));
  const double number = found->get<double>();
  // An integer is also accepted and converted to double; only non-finite results are refused.
  if (!std::isfinite(number)) return std::unexpected(invalid(key, "a finite number"));
  return number;
}

OpResult<std::int64_t> PluginArgs::integer(std::string_view key, std::int64_t min, std::int64_t max) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  // The range text is built up front for every error below, e.g. "an integer from 1 to 5".
  const std::string range = "an integer from " + std::to_string(min) + " to " + std::to_string(max);
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(max)) return std::unexpected(invalid(key, range));
    return static_cast<std::int64_t>(value);
  }
  // Floating values are refused here even when whole, so 2.0 fails where 2 passes.
  if (!found->is_number_integer()) return std::unexpected(invalid(key, range));
  const auto value = found->get<std::int64_t>();
  if (value < min || value > max) return std::unexpected(invalid(key, range));
  return value;
}

OpResult<std::optional<std::int64_t>> PluginArgs::optional_integer(std::string_view key, std::int64_t min,
                                                                   std::int64_t max) const {
  // Absent or null gives an empty optional; anything else goes through integer with the same range
  // and type checks.
  if (value(key) == nullptr) return std::optional<std::int64_t>{};
  auto read = integer(key, min, max);
  if (!read) return std::unexpected(read.error());
  return std::optional<std::int64_t>(*read);
}

OpResult<std::vector<std::string>> PluginArgs::strings(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_array()) return std::unexpected(invalid(key, "a sequence of strings"));
  std::vector<std::string> out;
  out.reserve(found->size());
  // The first item that is not a string fails the whole read, with no partial list. An empty array
  // gives an empty vector.
  for (const Json& item : *found) {
    if (!item.is_string()) return std::unexpected(invalid(key, "a sequence of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

OpResult<std::vector<std::uint8_t>> PluginArgs::bytes(std::string_view key) const {
  const Json* found = find(key);
  if (found == nullptr) return std::unexpected(missing(key));
  if (!found->is_array()) return std::unexpected(invalid(key, "a sequence of bytes"));
  std::vector<std::uint8_t> out;
  out.reserve(found->size());
  for (const Json& item : *found) {
    // Each item must be an integer from 0 to 255, so 256, -1 and 1.5 each fail the whole read.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255) {
      return std::unexpected(invalid(key, "a sequence of bytes"));
    }
    out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return out;
}

}  // namespace fw
