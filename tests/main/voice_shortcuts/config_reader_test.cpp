/*
 * Tests read_global_voice_shortcut_config, which accepts an object keyed by field names or an
 * array of exactly 8 values in field order. The fields are microphone, video, playback and
 * push-to-talk, each as a binding followed by its enabled flag. Bindings may be text, kept as
 * received, null or absent, while flags must be present booleans. Refusals report the first fault
 * in field order with a message naming the field and the value's type. The last test checks the
 * serialized shortcut payload.
 */
#include <gtest/gtest.h>

#include "main/voice_shortcuts/voice_shortcut_config.hpp"

namespace telvanor {
namespace {

// Every field set, with a null video binding and a push-to-talk binding wrapped in blanks.
fw::Json full_object() {
  return fw::Json{{"microphoneToggleShortcut", "keyboard:KeyM"},
                  {"microphoneToggleEnabled", true},
                  {"videoToggleShortcut", nullptr},
                  {"videoToggleEnabled", false},
                  {"playbackToggleShortcut", "mouse:3"},
                  {"playbackToggleEnabled", true},
                  {"pushToTalkShortcut", "  keyboard:Space "},
                  {"pushToTalkEnabled", true}};
}

// The video fields are left as constructed, so equality holds only if the reader's result for a
// null binding and a false flag equals these defaults.
GlobalVoiceShortcutConfig full_config() {
  GlobalVoiceShortcutConfig config;
  config.microphone_toggle_shortcut = "keyboard:KeyM";
  config.microphone_toggle_enabled = true;
  config.playback_toggle_shortcut = "mouse:3";
  config.playback_toggle_enabled = true;
  config.push_to_talk_shortcut = "  keyboard:Space ";  // stored as received
  config.push_to_talk_enabled = true;
  return config;
}

// The array lists the same values in field order, binding before flag for each of the four
// actions.
TEST(VoiceShortcutConfig, ObjectAndArrayFormsReadTheSame) {
  auto from_object = read_global_voice_shortcut_config(full_object());
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  EXPECT_EQ(*from_object, full_config());

  fw::Json array =
      fw::Json::array({"keyboard:KeyM", true, nullptr, false, "mouse:3", true, "  keyboard:Space ", true});
  auto from_array = read_global_voice_shortcut_config(array);
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, full_config());
}

// Bindings may be absent but flags may not. Keys are matched exactly, so differently cased or
// unknown keys are ignored.
TEST(VoiceShortcutConfig, AbsentBindingsAndUnknownKeys) {
  fw::Json object = full_object();
  object.erase("pushToTalkShortcut");
  object.erase("microphoneToggleShortcut");
  object["PushToTalkEnabled"] = "not ours";  // keys are case-sensitive; others are ignored
  object["extra"] = fw::Json::array({1, 2});
  auto config = read_global_voice_shortcut_config(object);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_FALSE(config->push_to_talk_shortcut.has_value());
  EXPECT_FALSE(config->microphone_toggle_shortcut.has_value());
  // Still true from pushToTalkEnabled, untouched by the differently cased key.
  EXPECT_TRUE(config->push_to_talk_enabled);
  // Text that is no binding at all is kept as it came.
  object["videoToggleShortcut"] = std::string("\xc3\x28 not a key", 12);
  EXPECT_EQ(read_global_voice_shortcut_config(object)->video_toggle_shortcut,
            std::string("\xc3\x28 not a key", 12));
}

// A case label, the input and the exact expected message.
struct Refusal {
  const char* what;
  fw::Json value;
  std::string error;
};

// The full object with the named keys removed.
fw::Json without(std::initializer_list<const char*> keys) {
  fw::Json object = full_object();
  for (const char* key : keys) object.erase(key);
  return object;
}

// The full object with one key replaced.
fw::Json with(const char* key, fw::Json value) {
  fw::Json object = full_object();
  object[key] = std::move(value);
  return object;
}

// Missing flags are reported in field order, microphone first, then video, playback and
// push-to-talk, whatever else is missing. Array elements are named by the field at their position.
// Wrong values are quoted with their type, text in double quotes and numbers in backticks, and
// anything that is neither object nor array is refused as a whole.
TEST(VoiceShortcutConfig, RefusalsNameTheFault) {
  // Seven values leave off the last flag, and nine add two flags after the binding.
  fw::Json seven = fw::Json::array({"keyboard:KeyM", true, nullptr, false, "mouse:3", true, nullptr});
  fw::Json nine = seven;
  nine.push_back(true);
  nine.push_back(true);
  const Refusal cases[] = {
      {"no push-to-talk flag", without({"pushToTalkEnabled"}), "missing field `pushToTalkEnabled`"},
      {"two flags missing: the first in field order", without({"pushToTalkEnabled", "videoToggleEnabled"}),
       "missing field `videoToggleEnabled`"},
      {"every flag missing",
       without(
           {"pushToTalkEnabled", "playbackToggleEnabled", "videoToggleEnabled", "microphoneToggleEnabled"}),
       "missing field `microphoneToggleEnabled`"},
      {"a null flag", with("microphoneToggleEnabled", nullptr),
       "invalid type: null, expected a boolean for field `microphoneToggleEnabled`"},
      {"a flag as text", with("playbackToggleEnabled", "true"),
       "invalid type: string \"true\", expected a boolean for field `playbackToggleEnabled`"},
      {"a flag as a number", with("videoToggleEnabled", 1),
       "invalid type: integer `1`, expected a boolean for field `videoToggleEnabled`"},
      {"a binding as a number", with("pushToTalkShortcut", 32),
       "invalid type: integer `32`, expected a string or null for field `pushToTalkShortcut`"},
      {"a binding as an object", with("microphoneToggleShortcut", fw::Json::object()),
       "invalid type: map, expected a string or null for field `microphoneToggleShortcut`"},
      {"seven values", seven, "invalid length 7, expected an array of 8 values"},
      {"nine values", nine, "invalid length 9, expected an array of 8 values"},
      {"an empty array", fw::Json::array(), "invalid length 0, expected an array of 8 values"},
      {"an array with a null flag",
       fw::Json::array({nullptr, nullptr, nullptr, true, nullptr, true, nullptr, true}),
       "invalid type: null, expected a boolean for field `microphoneToggleEnabled`"},
      {"an array with a number for a binding",
       fw::Json::array({nullptr, true, nullptr, true, 3, true, nullptr, true}),
       "invalid type: integer `3`, expected a string or null for field `playbackToggleShortcut`"},
      {"null", nullptr, "invalid type: null, expected an object or an array of 8 values"},
      {"a string", "keyboard:KeyM",
       "invalid type: string \"keyboard:KeyM\", expected an object or an array of 8 values"},
      {"a boolean", true, "invalid type: boolean `true`, expected an object or an array of 8 values"},
  };
  for (const Refusal& c : cases) {
    auto read = read_global_voice_shortcut_config(c.value);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), c.error) << c.what;
  }
}

// The payload serializes to an object holding the action field only.
TEST(VoiceShortcutPayload, CarriesTheActionAlone) {
  EXPECT_EQ(to_json(VoiceShortcutPayload{kPushToTalkUp}).dump(), R"({"action":"pushToTalkUp"})");
}

}  // namespace
}  // namespace telvanor
