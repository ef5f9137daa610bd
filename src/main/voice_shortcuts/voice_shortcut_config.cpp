/*
 * Reads the global voice-shortcut settings from JSON given either as an object keyed by field name
 * or as an array of exactly eight values in field order. One table maps each key to a
 * pointer-to-member of GlobalVoiceShortcutConfig, either an optional string binding or a bool
 * flag. Both readers pass every value through store, which checks its JSON type. Binding fields
 * absent from an object keep the value of a freshly constructed Config, but every flag must be
 * present.
 */
#include "main/voice_shortcuts/voice_shortcut_config.hpp"

#include <array>

#include "main/commands/command_args.hpp"

namespace telvanor {
namespace {

enum class Kind { kBinding, kFlag };

struct Field {
  const char* key;
  Kind kind;
  // Exactly one of the two member pointers is set, as the kind says, and the other is nullptr.
  std::optional<std::string> GlobalVoiceShortcutConfig::*binding;
  bool GlobalVoiceShortcutConfig::*flag;
};

using Config = GlobalVoiceShortcutConfig;

// In field order, which is also the order of the array form.
constexpr std::array<Field, 8> kFields = {{
    {"microphoneToggleShortcut", Kind::kBinding, &Config::microphone_toggle_shortcut, nullptr},
    {"microphoneToggleEnabled", Kind::kFlag, nullptr, &Config::microphone_toggle_enabled},
    {"videoToggleShortcut", Kind::kBinding, &Config::video_toggle_shortcut, nullptr},
    {"videoToggleEnabled", Kind::kFlag, nullptr, &Config::video_toggle_enabled},
    {"playbackToggleShortcut", Kind::kBinding, &Config::playback_toggle_shortcut, nullptr},
    {"playbackToggleEnabled", Kind::kFlag, nullptr, &Config::playback_toggle_enabled},
    {"pushToTalkShortcut", Kind::kBinding, &Config::push_to_talk_shortcut, nullptr},
    {"pushToTalkEnabled", Kind::kFlag, nullptr, &Config::push_to_talk_enabled},
}};

// Stores one present value into its field, or says why it does not fit.
std::expected<void, std::string> store(Config& config, const Field& field, const fw::Json& value) {
  if (field.kind == Kind::kBinding) {
    // Null leaves the binding as the fresh Config has it, and is not an error.
    if (value.is_null()) return {};
    if (!value.is_string()) {
      // For example, a number under microphoneToggleShortcut gives the json_type_mismatch text
      // followed by " for field `microphoneToggleShortcut`".
      return std::unexpected(json_type_mismatch(value, "a string or null") + " for field `" + field.key +
                             "`");
    }
    config.*field.binding = value.get<std::string>();
    return {};
  }
  if (!value.is_boolean()) {
    return std::unexpected(json_type_mismatch(value, "a boolean") + " for field `" + field.key + "`");
  }
  config.*field.flag = value.get<bool>();
  return {};
}

std::expected<Config, std::string> read_object(const fw::Json& object) {
  Config config;
  for (const Field& field : kFields) {
    // Keys outside the table are ignored. The first present value of the wrong type, in table
    // order, stops the read.
    auto found = object.find(field.key);
    if (found == object.end()) continue;
    auto stored = store(config, field, *found);
    if (!stored) return std::unexpected(stored.error());
  }
  // Flags are checked for presence only after storing, so a type error in a present field is
  // reported before an absent flag.
  for (const Field& field : kFields) {
    if (field.kind == Kind::kFlag && !object.contains(field.key)) {
      return std::unexpected(std::string("missing field `") + field.key + "`");
    }
  }
  return config;
}

std::expected<Config, std::string> read_array(const fw::Json& array) {
  // The array form needs exactly eight entries. Null is accepted there for a binding but not for a
  // flag.
  if (array.size() != kFields.size()) {
    return std::unexpected("invalid length " + std::to_string(array.size()) + ", expected an array of " +
                           std::to_string(kFields.size()) + " values");
  }
  Config config;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto stored = store(config, kFields[i], array[i]);
    if (!stored) return std::unexpected(stored.error());
  }
  return config;
}

}  // namespace

std::expected<GlobalVoiceShortcutConfig, std::string> read_global_voice_shortcut_config(
    const fw::Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  // Strings, numbers, booleans and null are all refused here with the same type-mismatch message.
  return std::unexpected(json_type_mismatch(value, "an object or an array of 8 values"));
}

// The payload becomes an object with the single key "action".
fw::OrderedJson to_json(const VoiceShortcutPayload& payload) {
  fw::OrderedJson json = fw::OrderedJson::object();
  json["action"] = payload.action;
  return json;
}

}  // namespace telvanor
