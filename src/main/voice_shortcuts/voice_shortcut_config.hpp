#pragma once
// The voice-shortcut configuration sent by the web interface, how it is read
// from the call, and the payload of the event that a matching key raises.

#include <expected>
#include <optional>
#include <string>

#include "framework/json/json.hpp"

namespace telvanor {

struct GlobalVoiceShortcutConfig {
  std::optional<std::string> microphone_toggle_shortcut;
  bool microphone_toggle_enabled = false;
  std::optional<std::string> video_toggle_shortcut;
  bool video_toggle_enabled = false;
  std::optional<std::string> playback_toggle_shortcut;
  bool playback_toggle_enabled = false;
  std::optional<std::string> push_to_talk_shortcut;
  bool push_to_talk_enabled = false;

  bool operator==(const GlobalVoiceShortcutConfig&) const = default;
};

// Reads the configuration from a JSON object (the eight keys, others ignored)
// or an array of exactly eight values in field order. Bindings may be absent
// or null; enable flags are required booleans. The error describes the first
// mismatch; with enable keys missing, it names the first missing one.
std::expected<GlobalVoiceShortcutConfig, std::string> read_global_voice_shortcut_config(
    const fw::Json& value);

inline constexpr const char* kToggleMicrophone = "toggleMicrophone";
inline constexpr const char* kToggleVideo = "toggleVideo";
inline constexpr const char* kTogglePlayback = "togglePlayback";
inline constexpr const char* kPushToTalkDown = "pushToTalkDown";
inline constexpr const char* kPushToTalkUp = "pushToTalkUp";

struct VoiceShortcutPayload {
  std::string action;
};
fw::OrderedJson to_json(const VoiceShortcutPayload& payload);

}  // namespace telvanor
