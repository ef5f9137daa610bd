// Every key of the keyboard typed by key code under real layouts: each
// virtual-key code comes from one key at most, each key name of the bindings
// fires on exactly one key where the layout has it, and letters follow what
// the layout types, also after the layout changes while the observer runs.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "main/voice_shortcuts/voice_shortcut_bindings.hpp"
#include "platform/input/x11_input_hooks.hpp"
#include "private_xvfb.hpp"
#include "recording_observer.hpp"
#include "voice_fixture.hpp"

namespace telvanor {
namespace {

using namespace std::chrono_literals;
using testing::GrabbingClient;
using testing::KeySeen;
using testing::PrivateXvfb;
using testing::RecordingObserver;

constexpr int kFirstKeycode = 8, kLastKeycode = 255;

struct Layout {
  const char* layout;
  const char* variant;
};
std::ostream& operator<<(std::ostream& out, const Layout& layout) {
  return out << layout.layout << (*layout.variant != 0 ? "(" : "") << layout.variant
             << (*layout.variant != 0 ? ")" : "");
}

// What each key code types in group 1 without modifiers, as the server says.
std::array<std::uint32_t, 256> unshifted_keysyms(const std::string& display) {
  std::array<std::uint32_t, 256> unshifted{};
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const xcb_setup_t* setup = xcb_get_setup(connection);
  auto* mapping = xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, setup->min_keycode,
                               static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  if (mapping != nullptr) {
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
      unshifted[keycode] = keysyms[(keycode - setup->min_keycode) * mapping->keysyms_per_keycode];
    }
  }
  std::free(mapping);
  xcb_disconnect(connection);
  return unshifted;
}

// Taps every key code once and gives the code each one was pressed with; a
// release must carry the code of its press.
std::map<int, std::uint32_t> type_every_key(GrabbingClient& client, RecordingObserver& observer) {
  std::size_t before = observer.keys().size();
  for (int keycode = kFirstKeycode; keycode <= kLastKeycode; ++keycode) {
    client.tap(static_cast<std::uint8_t>(keycode));
  }
  std::size_t expected = before + 2 * (kLastKeycode - kFirstKeycode + 1);
  std::vector<KeySeen> keys = observer.wait_for_keys(expected);
  EXPECT_EQ(keys.size(), expected);
  std::map<int, std::uint32_t> pressed;
  for (std::size_t i = before; i < keys.size(); ++i) {
    const KeySeen& key = keys[i];
    bool down = key.message == platform::kKeyDown || key.message == platform::kSysKeyDown;
    if (down) {
      pressed[key.keycode] = key.vk;
    } else {
      EXPECT_EQ(key.vk, pressed[key.keycode]) << "release of key " << int(key.keycode);
    }
  }
  return pressed;
}

// Every key name of the bindings but the generic modifier names, which fire
// on either of two keys.
std::vector<std::string> key_names() {
  std::vector<std::string> names;
  for (char letter = 'A'; letter <= 'Z'; ++letter) names.push_back(std::string("Key") + letter);
  for (char digit = '0'; digit <= '9'; ++digit) {
    names.push_back(std::string("Digit") + digit);
    names.push_back(std::string("Numpad") + digit);
  }
  for (int number = 1; number <= 24; ++number) names.push_back("F" + std::to_string(number));
  for (const char* name :
       {"Backspace", "Tab",         "Enter",     "Pause",        "CapsLock",    "Escape",       "Space",
        "PageUp",    "PageDown",    "End",       "Home",         "ArrowLeft",   "ArrowUp",      "ArrowRight",
        "ArrowDown", "PrintScreen", "Insert",    "Delete",       "MetaLeft",    "OSLeft",       "MetaRight",
        "OSRight",   "ContextMenu", "ShiftLeft", "ShiftRight",   "ControlLeft", "ControlRight", "AltLeft",
        "AltRight",  "Semicolon",   "Equal",     "Comma",        "Minus",       "Period",       "Slash",
        "Backquote", "BracketLeft", "Backslash", "BracketRight", "Quote"}) {
    names.emplace_back(name);
  }
  return names;
}

// The character of each punctuation key name.
const std::map<std::string, std::uint32_t> kPunctuation = {
    {"Semicolon", ';'},  {"Equal", '='},        {"Comma", ','},     {"Minus", '-'},
    {"Period", '.'},     {"Slash", '/'},        {"Backquote", '`'}, {"BracketLeft", '['},
    {"Backslash", '\\'}, {"BracketRight", ']'}, {"Quote", '\''},
};

std::string keys_text(const std::set<int>& keys) {
  std::ostringstream text;
  for (int key : keys) text << key << " ";
  return keys.empty() ? "none" : text.str();
}

// The checks of one layout over what its keys gave.
void expect_one_key_per_name(const std::map<int, std::uint32_t>& pressed,
                             const std::array<std::uint32_t, 256>& keysyms) {
  std::map<std::uint32_t, int> key_of_code;
  for (auto [keycode, vk] : pressed) {
    if (vk == 0) continue;
    auto [at, fresh] = key_of_code.emplace(vk, keycode);
    EXPECT_TRUE(fresh) << "code " << vk << " from keys " << at->second << " and " << keycode;
  }

  std::map<std::string, std::set<int>> keys_of_name;
  std::map<int, std::set<std::string>> names_of_key;
  for (const std::string& name : key_names()) {
    for (auto [keycode, vk] : pressed) {
      if (!matches_keyboard_binding("keyboard:" + name, vk)) continue;
      keys_of_name[name].insert(keycode);
      names_of_key[keycode].insert(name);
    }
  }
  for (const char* generic : {"Shift", "Control", "Alt"}) {
    std::set<int> keys;
    for (auto [keycode, vk] : pressed) {
      if (matches_keyboard_binding(std::string("keyboard:") + generic, vk)) keys.insert(keycode);
    }
    EXPECT_EQ(keys.size(), 2u) << generic << " fires on " << keys_text(keys);
  }

  for (const std::string& name : key_names()) {
    const std::set<int>& keys = keys_of_name[name];
    auto punctuation = kPunctuation.find(name);
    if (punctuation == kPunctuation.end()) {
      // Letters, digits, the keypad, function keys and named keys: every
      // layout has them.
      EXPECT_EQ(keys.size(), 1u) << name << " fires on " << keys_text(keys);
      if (name.starts_with("Key") && keys.size() == 1) {
        std::uint32_t letter = static_cast<std::uint32_t>(name[3] - 'A' + 'a');
        EXPECT_EQ(keysyms[*keys.begin()], letter) << name << " fires on a key that does not type it";
      }
      continue;
    }
    // A character that a key types without Shift fires on that key, unless the
    // key is already a letter, a digit or a named key.
    std::set<int> typing;
    for (int keycode = kFirstKeycode; keycode <= kLastKeycode; ++keycode) {
      bool other_name = false;
      for (const std::string& other : names_of_key[keycode]) other_name |= !kPunctuation.contains(other);
      if (keysyms[keycode] == punctuation->second && !other_name) typing.insert(keycode);
    }
    if (typing.empty()) continue;
    EXPECT_EQ(keys.size(), 1u) << name << " fires on " << keys_text(keys);
    if (keys.size() == 1) {
      EXPECT_TRUE(typing.contains(*keys.begin()))
          << name << " fires on " << keys_text(keys) << ", typed by " << keys_text(typing);
    }
  }
}

class X11LayoutKeys : public ::testing::TestWithParam<Layout> {};

TEST_P(X11LayoutKeys, EveryNameFiresOnOneKeyAndLettersFollowTheLayout) {
  PrivateXvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << "no private Xvfb could start";
  ASSERT_TRUE(xvfb.set_layout(GetParam().layout, GetParam().variant)) << GetParam();
  GrabbingClient client(xvfb.name());
  ASSERT_TRUE(client.grabbed());
  RecordingObserver observer(xvfb.name());
  ASSERT_TRUE(observer.installed());
  expect_one_key_per_name(type_every_key(client, observer), unshifted_keysyms(xvfb.name()));
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11LayoutKeys,
                         ::testing::Values(Layout{"us", ""}, Layout{"fr", ""}, Layout{"de", ""},
                                           Layout{"us", "dvorak"}),
                         [](const ::testing::TestParamInfo<Layout>& param_info) {
                           return std::string(param_info.param.layout) + param_info.param.variant;
                         });

// The layout changes while the observer runs: its table follows at once, and
// a key held across the change comes up with the code it went down with.
TEST(X11LayoutKeysChange, TheTableIsRebuiltForEachNewLayout) {
  PrivateXvfb xvfb;
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_layout("us"));
  GrabbingClient client(xvfb.name());
  ASSERT_TRUE(client.grabbed());
  RecordingObserver observer(xvfb.name());
  ASSERT_TRUE(observer.installed());
  constexpr std::uint8_t kPosQ = 24;
  client.tap(kPosQ);
  ASSERT_EQ(observer.wait_for(2).back().code, std::uint32_t{'Q'});

  for (Layout layout : {Layout{"fr", ""}, Layout{"us", "dvorak"}, Layout{"de", ""}, Layout{"us", ""}}) {
    SCOPED_TRACE(::testing::Message() << layout);
    std::size_t count = observer.seen().size();
    client.key(kPosQ, true);
    std::uint32_t held = observer.wait_for(count + 1).back().code;
    ASSERT_TRUE(xvfb.set_layout(layout.layout, layout.variant));
    client.key(kPosQ, false);
    EXPECT_EQ(observer.wait_for(count + 2).back(), (testing::Seen{platform::kKeyUp, held}));
    expect_one_key_per_name(type_every_key(client, observer), unshifted_keysyms(xvfb.name()));
  }
}

// On AZERTY the comma and the semicolon are two keys side by side: holding one
// and pressing the other fires both bindings, through the hook thread.
TEST(X11LayoutKeysShortcuts, FrenchPunctuationBindingsFireOnTheirOwnKeys) {
  PrivateXvfb xvfb;
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_layout("fr"));
  GrabbingClient client(xvfb.name());
  ASSERT_TRUE(client.grabbed());

  fw::HeadlessBackend* backend = nullptr;
  auto app = testing::headless_app(backend);
  auto input = std::make_unique<platform::x11::X11InputHooks>(xvfb.name());
  testing::ThreadedHost threaded;
  ASSERT_TRUE(configure_voice_shortcuts(threaded.host, *app, input.get(),
                                        testing::bindings("keyboard:Comma", "keyboard:Semicolon",
                                                          "keyboard:Quote", "keyboard:Slash"))
                  .has_value());

  // The keys that type , ; ù and ! without Shift.
  constexpr std::uint8_t kComma = 58, kSemicolon = 59, kUgrave = 48, kExclamation = 61;
  bool ready = false;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    client.tap(kComma);
    ready = backend->pump_until([&] { return !testing::actions(*backend).empty(); }, 100ms);
  }
  ASSERT_TRUE(ready) << "the observer never reported a key";
  backend->pump_until([] { return false; }, 100ms);
  backend->log()->clear();

  client.key(kComma, true);
  client.key(kSemicolon, true);
  client.key(kSemicolon, false);
  client.key(kComma, false);
  client.tap(kUgrave);
  client.tap(kExclamation);
  const std::vector<std::string> expected = {"toggleMicrophone", "toggleVideo", "togglePlayback",
                                             "pushToTalkDown", "pushToTalkUp"};
  EXPECT_TRUE(backend->pump_until([&] { return testing::actions(*backend).size() >= expected.size(); }, 10s));
  backend->pump_until([] { return false; }, 100ms);
  EXPECT_EQ(testing::actions(*backend), expected);

  // The hook thread ends with the observer, before the application goes.
  input->stop();
  EXPECT_TRUE(threaded.wait_ended());
}

}  // namespace
}  // namespace telvanor
