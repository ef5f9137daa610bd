/*
 * Exercises process_keyboard_event and process_mouse_event on a runtime built by
 * init_voice_shortcut_runtime, with no hook thread involved. The key and mouse helpers call the
 * procedures directly on the test thread and count each event. TearDown then checks that
 * FakeInputHooks::call_next_hook saw every one exactly once. configure replaces the whole
 * configuration under its lock, and actions reads what the backend's windows received. The tests
 * cover repeat suppression, binding spelling, modifier sides, mouse button numbering, poisoned
 * locks, and messages that must skip the lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_input_hooks.hpp"
#include "voice_fixture.hpp"

namespace telvanor {
namespace {

using platform::kKeyDown;
using platform::kKeyUp;
using platform::kSysKeyDown;
using platform::kSysKeyUp;
using testing::actions;
using testing::bindings;
using testing::FakeInputHooks;
using Actions = std::vector<std::string>;

// The virtual key codes the tests pair with the KeyM and Space bindings.
constexpr std::uint32_t kM = 77;
constexpr std::uint32_t kSpace = 32;

class HookProcedure : public ::testing::Test {
 protected:
  void SetUp() override {
    // The procedures run synchronously on the test thread here, and the tests read actions without
    // pumping the backend.
    app_ = testing::headless_app(backend_);
    runtime_ = init_voice_shortcut_runtime(*app_, &input_);
  }

  // This writes the stored configuration in place, as configure_voice_shortcuts does, but starts
  // no thread.
  void configure(GlobalVoiceShortcutConfig config) { *runtime_->shortcut_config.lock() = std::move(config); }

  // code defaults to 0; the tests pass negative codes to check that such events are forwarded
  // without being acted on.
  platform::HookResult key(std::uintptr_t message, std::uint32_t vk, int code = 0) {
    platform::KeyboardEventRecord record;
    record.vk_code = vk;
    ++events_;
    return process_keyboard_event(runtime_.get(), code, message, &record);
  }
  platform::HookResult mouse(std::uintptr_t message, std::uint32_t high_word = 0, int code = 0) {
    platform::MouseEventRecord record;
    // The high word lands in the top 16 bits of mouse_data. Here 1 and 2 select the extra buttons
    // bound as "mouse:3" and "mouse:4".
    record.mouse_data = high_word << 16;
    ++events_;
    return process_mouse_event(runtime_.get(), code, message, &record);
  }

  void TearDown() override {
    // Every event went on to the next observer exactly once.
    EXPECT_EQ(input_.passed_on(), events_);
  }

  FakeInputHooks input_;
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  std::shared_ptr<VoiceShortcutRuntime> runtime_;
  int events_ = 0;
};

// Repeated downs without an up count as auto-repeat, so the toggle fires once per physical press.
TEST_F(HookProcedure, HeldKeyFiresOncePerPress) {
  configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, std::nullopt));
  for (int repeat = 0; repeat < 5; ++repeat) key(kKeyDown, kM);
  EXPECT_EQ(actions(*backend_), Actions{"toggleMicrophone"});
  key(kKeyUp, kM);
  key(kKeyDown, kM);
  EXPECT_EQ(actions(*backend_), (Actions{"toggleMicrophone", "toggleMicrophone"}));
  // Every window hears it.
  EXPECT_EQ(actions(*backend_, "splashscreen"), (Actions{"toggleMicrophone", "toggleMicrophone"}));
}

TEST_F(HookProcedure, OnePressFiresEveryActionBoundToIt) {
  // " keyboard:Keym " still matches KeyM, which shows bindings are trimmed and the key name is
  // matched without regard to case.
  configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, " keyboard:Keym "));
  key(kKeyDown, kM);
  key(kKeyDown, kM);
  EXPECT_EQ(actions(*backend_), (Actions{"toggleMicrophone", "pushToTalkDown"}));
  key(kKeyUp, kM);
  EXPECT_EQ(actions(*backend_), (Actions{"toggleMicrophone", "pushToTalkDown", "pushToTalkUp"}));

  // Clearing the log keeps the next expectation to the mouse events alone.
  backend_->log()->clear();
  // "mouse:03" and "mouse:+3" both match button 3, just as "mouse:3" does.
  configure(bindings("mouse:3", "mouse:03", "mouse:+3", "mouse:3"));
  mouse(platform::kExtraButtonDown, platform::kExtraButtonBack);
  mouse(platform::kExtraButtonUp, platform::kExtraButtonBack);
  EXPECT_EQ(actions(*backend_),
            (Actions{"toggleMicrophone", "toggleVideo", "togglePlayback", "pushToTalkDown", "pushToTalkUp"}));
}

// A release with no recorded press fires only pushToTalkUp; toggles fire only on presses.
TEST_F(HookProcedure, ReleaseWithoutPressEndsPushToTalkOnly) {
  configure(bindings("keyboard:Space", "keyboard:Space", "keyboard:Space", "keyboard:Space"));
  key(kKeyUp, kSpace);
  key(kSysKeyUp, kSpace);
  EXPECT_EQ(actions(*backend_), (Actions{"pushToTalkUp", "pushToTalkUp"}));
}

TEST_F(HookProcedure, KeyHeldWhileDisabledFiresOnlyAfterANewPress) {
  GlobalVoiceShortcutConfig disabled = bindings(std::nullopt, std::nullopt, std::nullopt, "keyboard:KeyM");
  disabled.push_to_talk_enabled = false;
  disabled.microphone_toggle_shortcut = "keyboard:KeyM";  // flag false: never fires
  configure(disabled);
  // While disabled, the press fires nothing, yet it is still recorded as held.
  key(kKeyDown, kM);
  EXPECT_EQ(actions(*backend_), Actions{});

  configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, "keyboard:KeyM"));
  // Because the key is already recorded as held, this down counts as a repeat under the new
  // bindings and fires nothing.
  key(kKeyDown, kM);  // the key is still held: auto-repeat
  EXPECT_EQ(actions(*backend_), Actions{});
  key(kKeyUp, kM);
  EXPECT_EQ(actions(*backend_), Actions{"pushToTalkUp"});
  key(kKeyDown, kM);
  EXPECT_EQ(actions(*backend_), (Actions{"pushToTalkUp", "toggleMicrophone", "pushToTalkDown"}));
}

// Enabled flags whose bindings are missing, blank or lack a key name never match anything, for all
// 256 key codes and the button messages tried.
TEST_F(HookProcedure, EnabledFlagWithoutBindingNeverFires) {
  GlobalVoiceShortcutConfig config;
  config.microphone_toggle_enabled = true;
  config.video_toggle_enabled = true;
  config.video_toggle_shortcut = "   ";
  config.push_to_talk_enabled = true;
  config.push_to_talk_shortcut = "keyboard:";
  configure(config);
  for (std::uint32_t vk = 0; vk < 256; ++vk) {
    key(kKeyDown, vk);
    key(kKeyUp, vk);
  }
  for (std::uint32_t button = 0; button < 3; ++button) mouse(platform::kLeftButtonDown + 3 * button);
  EXPECT_EQ(actions(*backend_), Actions{});
}

// Presses made while Alt is held arrive as system-key messages and follow the same press, repeat
// and release rules.
TEST_F(HookProcedure, AltCombinationsCountAsPressesAndReleases) {
  configure(bindings("keyboard:KeyM", std::nullopt, "keyboard:AltLeft", "keyboard:KeyM"));
  key(kSysKeyDown, 164);  // Alt itself
  key(kSysKeyDown, kM);
  key(kSysKeyDown, kM);  // repeat while Alt is held
  key(kSysKeyUp, kM);
  key(kSysKeyUp, 164);
  EXPECT_EQ(actions(*backend_),
            (Actions{"togglePlayback", "toggleMicrophone", "pushToTalkDown", "pushToTalkUp"}));
}

// "Shift" matches both sides, "ShiftLeft" only the left, and "MetaRight" and "OSRight" only the
// right Windows key. So the right Shift fires video, the left fires microphone and video, and the
// right Windows key fires playback and pushToTalkDown.
TEST_F(HookProcedure, ShiftAndMetaSides) {
  configure(bindings("keyboard:ShiftLeft", "keyboard:Shift", "keyboard:MetaRight", "keyboard:OSRight"));
  key(kKeyDown, 161);  // right Shift
  key(kKeyDown, 160);  // left Shift
  key(kKeyDown, 91);   // left Windows key: neither MetaRight nor OSRight
  key(kKeyDown, 92);
  EXPECT_EQ(actions(*backend_),
            (Actions{"toggleVideo", "toggleMicrophone", "toggleVideo", "togglePlayback", "pushToTalkDown"}));
}

// Every physical button is tried against every binding from "mouse:0" to "mouse:4", and only the
// one named in its row may fire.
TEST_F(HookProcedure, MouseButtonsByTheirWebNumbers) {
  struct Press {
    std::uintptr_t down;
    std::uintptr_t up;
    std::uint32_t high_word;
    const char* binding;  // the binding it fires
  };
  const Press presses[] = {
      {platform::kLeftButtonDown, platform::kLeftButtonUp, 0, "mouse:0"},
      {platform::kMiddleButtonDown, platform::kMiddleButtonUp, 0, "mouse:1"},
      {platform::kRightButtonDown, platform::kRightButtonUp, 0, "mouse:2"},
      {platform::kExtraButtonDown, platform::kExtraButtonUp, 1, "mouse:3"},
      {platform::kExtraButtonDown, platform::kExtraButtonUp, 2, "mouse:4"},
  };
  for (const Press& press : presses) {
    for (const char* binding : {"mouse:0", "mouse:1", "mouse:2", "mouse:3", "mouse:4"}) {
      backend_->log()->clear();
      configure(bindings(std::nullopt, std::nullopt, std::nullopt, std::string(binding)));
      mouse(press.down, press.high_word);
      mouse(press.up, press.high_word);
      Actions expected;
      if (std::string(binding) == press.binding) expected = {"pushToTalkDown", "pushToTalkUp"};
      EXPECT_EQ(actions(*backend_), expected) << press.binding << " pressed, bound " << binding;
    }
  }
}

TEST_F(HookProcedure, MovesWheelsAndOddMessagesFireNothing) {
  configure(bindings("mouse:0", "mouse:1", "mouse:3", "mouse:4"));
  const std::uintptr_t others[] = {platform::kMouseMove,
                                   platform::kMouseWheel,
                                   platform::kMouseHorizontalWheel,
                                   515 /* double click */,
                                   521,
                                   525,
                                   0,
                                   0xFFFFFFFF};
  for (std::uintptr_t message : others) {
    for (std::uint32_t high_word : {0u, 1u, 2u, 120u}) mouse(message, high_word);
  }
  // Extra buttons other than back and forward.
  for (std::uint32_t high_word : {0u, 3u, 0xFFFFu}) {
    mouse(platform::kExtraButtonDown, high_word);
    mouse(platform::kExtraButtonUp, high_word);
  }
  // A negative code is passed on untouched.
  mouse(platform::kLeftButtonDown, 0, -1);
  key(kKeyDown, kM, -1);
  EXPECT_EQ(actions(*backend_), Actions{});
}

// Each procedure returns exactly what the chain returned for its code and message, including for
// negative codes. next_result differs per pair, so forwarding the wrong values would show up.
TEST_F(HookProcedure, EveryEventIsPassedOnWithTheChainsAnswer) {
  configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, "mouse:0"));
  EXPECT_EQ(key(kKeyDown, kM), FakeInputHooks::next_result(0, kKeyDown));
  EXPECT_EQ(key(kKeyUp, 12), FakeInputHooks::next_result(0, kKeyUp));
  EXPECT_EQ(key(kKeyDown, kM, -3), FakeInputHooks::next_result(-3, kKeyDown));
  EXPECT_EQ(mouse(platform::kLeftButtonDown), FakeInputHooks::next_result(0, platform::kLeftButtonDown));
  EXPECT_EQ(mouse(platform::kMouseMove), FakeInputHooks::next_result(0, platform::kMouseMove));
}

// When the configuration lock is poisoned, nothing fires but every event is still forwarded.
TEST_F(HookProcedure, PoisonedConfigurationFiresNothingButPassesOn) {
  configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, "keyboard:KeyM"));
  runtime_->shortcut_config.poison();
  EXPECT_EQ(key(kKeyDown, kM), FakeInputHooks::next_result(0, kKeyDown));
  EXPECT_EQ(key(kKeyUp, kM), FakeInputHooks::next_result(0, kKeyUp));
  EXPECT_EQ(mouse(platform::kLeftButtonDown), FakeInputHooks::next_result(0, platform::kLeftButtonDown));
  EXPECT_EQ(actions(*backend_), Actions{});
}

// With the pressed-key set poisoned, the press fires nothing, but the release still ends
// push-to-talk.
TEST_F(HookProcedure, PoisonedPressedSetsStillEndPushToTalk) {
  configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, "keyboard:KeyM"));
  runtime_->pressed_keys.poison();
  key(kKeyDown, kM);
  key(kKeyUp, kM);
  EXPECT_EQ(actions(*backend_), Actions{"pushToTalkUp"});

  backend_->log()->clear();
  configure(bindings(std::nullopt, std::nullopt, std::nullopt, "mouse:2"));
  runtime_->pressed_buttons.poison();
  mouse(platform::kRightButtonDown);
  mouse(platform::kRightButtonUp);
  EXPECT_EQ(actions(*backend_), Actions{"pushToTalkUp"});
  // The keyboard's set is its own.
  configure(bindings("keyboard:Space", std::nullopt, std::nullopt, std::nullopt));
  // pressed_keys is still poisoned, so this press fires nothing and the log holds only the mouse's
  // pushToTalkUp.
  key(kKeyDown, kSpace);
  EXPECT_EQ(actions(*backend_), Actions{"pushToTalkUp"});
}

// Holding the configuration lock on this thread means any procedure that locked before checking
// the message would block the async task until the 20-second wait fails.
TEST_F(HookProcedure, UninterestingMessagesTakeNoLock) {
  configure(bindings("mouse:0", std::nullopt, std::nullopt, "keyboard:KeyM"));
  // While the configuration is held elsewhere, moves, wheels and odd messages
  // still go through; a procedure that locked first would wait forever.
  auto held = runtime_->shortcut_config.lock();
  auto done = std::async(std::launch::async, [this] {
    mouse(platform::kMouseMove);
    mouse(platform::kMouseWheel, 120);
    mouse(515);
    key(0x0102 /* a character message */, kM);
    key(kKeyDown, kM, -1);
    return true;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

// With no runtime at all, both procedures return 0.
TEST(HookProcedureBeforePublication, PassesEverythingOnUntouched) {
  platform::KeyboardEventRecord key;
  key.vk_code = kM;
  platform::MouseEventRecord button;
  EXPECT_EQ(process_keyboard_event(nullptr, 0, kKeyDown, &key), 0);
  EXPECT_EQ(process_mouse_event(nullptr, 0, platform::kLeftButtonDown, &button), 0);
}

}  // namespace
}  // namespace telvanor
