/*
 * Reads typed arguments of an IPC command call out of its JSON args, and turns each failure into a
 * message naming the key and the command. Every accessor goes through find, which refuses a bytes
 * payload and, for required keys, a missing key. The optional accessors treat a missing key and
 * JSON null alike as no value. The integer accessors share unsigned_value for the range check, and
 * describe words the type mismatches.
 */
#include "main/commands/command_args.hpp"

namespace telvanor {
namespace {

// How a JSON value is described in a type mismatch.
std::string describe(const fw::Json& value) {
  // dump quotes strings and replaces invalid UTF-8 instead of throwing. Containers are named only
  // by kind, never by content.
  switch (value.type()) {
    case fw::Json::value_t::null:
      return "null";
    case fw::Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case fw::Json::value_t::number_integer:
    case fw::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case fw::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case fw::Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, fw::Json::error_handler_t::replace);
    case fw::Json::value_t::array:
      return "sequence";
    case fw::Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string mismatch(const fw::Json& value, const char* expected) {
  return json_type_mismatch(value, expected);
}

}  // namespace

std::string json_type_mismatch(const fw::Json& value, const char* expected) {
  // Example: the number 3 where a string is expected gives "invalid type: integer `3`, expected a
  // string".
  return "invalid type: " + describe(value) + ", expected " + expected;
}

std::string state_not_managed(const char* key, const std::string& command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + command +
         "`. You must call `.manage()` before using this command";
}

std::string CommandArgs::refusal(const char* key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + reason;
}

std::expected<const fw::Json*, std::string> CommandArgs::find(const char* key, bool required) const {
  // A bytes payload has no keyed JSON, so every key lookup fails, optional ones included.
  if (call_.bytes_payload) {
    return std::unexpected(refusal(key, "command " + call_.command + " expected a value for key " + key +
                                            " but the IPC call used a bytes payload"));
  }
  const fw::Json* found = nullptr;
  // Args that are not an object count as having no keys, so only required lookups fail.
  if (call_.args.is_object()) {
    auto it = call_.args.find(key);
    if (it != call_.args.end()) found = &*it;
  }
  if (found == nullptr && required) {
    return std::unexpected(refusal(key, "command " + call_.command + " missing required key " + key));
  }
  // A missing optional key comes back as a null pointer, not as an error.
  return found;
}

std::expected<std::string, std::string> CommandArgs::text(const char* key) const {
  auto found = find(key, true);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(refusal(key, mismatch(**found, "a string")));
  return (*found)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(const char* key) const {
  auto found = find(key, false);
  if (!found) return std::unexpected(found.error());
  // A missing key and an explicit null both give an empty optional; any other non-string is an
  // error.
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::string>();
  if (!(*found)->is_string()) return std::unexpected(refusal(key, mismatch(**found, "a string")));
  return std::optional<std::string>((*found)->get<std::string>());
}

std::expected<std::vector<std::string>, std::string> CommandArgs::text_list(const char* key) const {
  auto found = find(key, true);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_array()) return std::unexpected(refusal(key, mismatch(**found, "a sequence")));
  std::vector<std::string> texts;
  texts.reserve((*found)->size());
  for (const fw::Json& element : **found) {
    // One non-string element rejects the whole list, and no partial list is returned.
    if (!element.is_string()) return std::unexpected(refusal(key, mismatch(element, "a string")));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

std::expected<std::uint64_t, std::string> CommandArgs::unsigned_value(const char* key, const fw::Json& value,
                                                                      std::uint64_t max,
                                                                      const char* type) const {
  // Floats are refused even when whole, such as 3.0, because is_number_integer is false for them.
  if (value.is_number_integer()) {  // signed or unsigned integers
    // Only a signed JSON integer can be negative, so only that kind is checked as int64. Example:
    // -1 for u8 fails here, while 300 passes this test but fails against the maximum of 255.
    bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
    if (negative || value.get<std::uint64_t>() > max) {
      return std::unexpected(refusal(key, "invalid value: integer `" + value.dump() + "`, expected " + type));
    }
    return value.get<std::uint64_t>();
  }
  return std::unexpected(refusal(key, mismatch(value, type)));
}

std::expected<std::uint8_t, std::string> CommandArgs::u8(const char* key) const {
  auto found = find(key, true);
  if (!found) return std::unexpected(found.error());
  // The value is checked against 255 before the narrowing cast, so the cast never truncates.
  auto value = unsigned_value(key, **found, 255, "u8");
  if (!value) return std::unexpected(value.error());
  return static_cast<std::uint8_t>(*value);
}

std::expected<std::optional<std::uint16_t>, std::string> CommandArgs::optional_u16(const char* key) const {
  auto found = find(key, false);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::uint16_t>();
  // This uses the same range check with a maximum of 65535. A value that is present but out of
  // range is an error; it does not become an empty optional.
  auto value = unsigned_value(key, **found, 65535, "u16");
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*value));
}

std::expected<std::optional<std::uint32_t>, std::string> CommandArgs::optional_u32(const char* key) const {
  auto found = find(key, false);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<std::uint32_t>();
  auto value = unsigned_value(key, **found, 4294967295ULL, "u32");
  if (!value) return std::unexpected(value.error());
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

std::expected<std::optional<bool>, std::string> CommandArgs::optional_bool(const char* key) const {
  auto found = find(key, false);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr || (*found)->is_null()) return std::optional<bool>();
  if (!(*found)->is_boolean()) return std::unexpected(refusal(key, mismatch(**found, "a boolean")));
  return std::optional<bool>((*found)->get<bool>());
}

}  // namespace telvanor
