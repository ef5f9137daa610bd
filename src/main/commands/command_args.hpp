#pragma once
// Reading a command's arguments from the call's JSON object, by key and type.
// A refusal carries the framework's English text, which the caller receives as
// the rejection string.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/invoke.hpp"

namespace telvanor {

class CommandArgs {
 public:
  CommandArgs(const fw::InvokeCall& call) : call_(call) {}

  std::expected<std::string, std::string> text(const char* key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(const char* key) const;
  // A JSON array whose every element is a string.
  std::expected<std::vector<std::string>, std::string> text_list(const char* key) const;
  std::expected<std::uint8_t, std::string> u8(const char* key) const;
  std::expected<std::optional<std::uint16_t>, std::string> optional_u16(const char* key) const;
  std::expected<std::optional<std::uint32_t>, std::string> optional_u32(const char* key) const;
  std::expected<std::optional<bool>, std::string> optional_bool(const char* key) const;

  // A required record, read by `read(json)` -> std::expected<T, reason>; the
  // reason becomes the refusal's description.
  template <class Reader>
  auto record(const char* key, Reader read) const
      -> std::expected<typename std::invoke_result_t<Reader, const fw::Json&>::value_type, std::string> {
    auto found = find(key, true);
    if (!found) return std::unexpected(found.error());
    auto value = read(**found);
    if (!value) return std::unexpected(refusal(key, value.error()));
    return std::move(*value);
  }

 private:
  // The value under `key`, or nothing when absent; refuses non-object args
  // and raw-byte payloads.
  std::expected<const fw::Json*, std::string> find(const char* key, bool required) const;
  std::string refusal(const char* key, const std::string& reason) const;
  std::expected<std::uint64_t, std::string> unsigned_value(const char* key, const fw::Json& value,
                                                           std::uint64_t max, const char* type) const;

  const fw::InvokeCall& call_;
};

// How a value of the wrong JSON type is described: "invalid type: null,
// expected a string".
std::string json_type_mismatch(const fw::Json& value, const char* expected);

// The state refusal for a managed state that is not registered.
std::string state_not_managed(const char* key, const std::string& command);

}  // namespace telvanor
