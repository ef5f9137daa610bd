#pragma once
// Reads the arguments of a plugin call by key and type, refusing a missing or
// mistyped one with the framework's argument error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend.hpp"
#include "framework/json/json.hpp"

namespace fw {

class PluginArgs {
 public:
  PluginArgs(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  const std::string& command() const { return command_; }

  OpResult<std::string> string(std::string_view key) const;
  OpResult<std::optional<std::string>> optional_string(std::string_view key) const;
  OpResult<bool> boolean(std::string_view key) const;
  OpResult<std::optional<bool>> optional_boolean(std::string_view key) const;
  OpResult<double> number(std::string_view key) const;
  // An integer within [min, max].
  OpResult<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const;
  OpResult<std::optional<std::int64_t>> optional_integer(std::string_view key, std::int64_t min,
                                                         std::int64_t max) const;
  OpResult<std::vector<std::string>> strings(std::string_view key) const;
  // Bytes given as an array of integers from 0 to 255.
  OpResult<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  // The raw value; nothing when absent or null.
  const Json* value(std::string_view key) const;

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view expected) const;

 private:
  const Json* find(std::string_view key) const;
  std::string command_;
  const Json& args_;
};

}  // namespace fw
