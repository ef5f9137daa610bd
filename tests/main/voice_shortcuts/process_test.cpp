/*
 * One end-to-end test through the real command table, using the process-wide
 * VOICE_SHORTCUT_RUNTIME and HOOK_RUNTIME slots, which is why it stays a single test. It first
 * checks that badly formed arguments are refused before any runtime exists. It then sends a valid
 * object configuration, which creates the runtime, starts the hook thread on the fake observer,
 * and routes events to both windows. Finally an array-form configuration replaces the bindings
 * while the same thread keeps running.
 */
#include <gtest/gtest.h>

#include "fake_input_hooks.hpp"
#include "main/commands/dispatcher.hpp"
#include "voice_fixture.hpp"

namespace telvanor {
namespace {

using testing::actions;
using testing::AnswerBox;
using testing::FakeInputHooks;
using testing::make_call;
using Actions = std::vector<std::string>;

// The answer is waited for with a zero timeout, so the command must reply before handle_invoke
// returns. A default Answer is returned if it did not.
testing::Answer call(fw::App& app, fw::Json args) {
  AnswerBox box;
  app.handle_invoke(make_call("configure_global_voice_shortcuts", std::move(args), box));
  auto answer = box.wait(std::chrono::milliseconds(0));
  EXPECT_TRUE(answer.has_value()) << "not answered at once";
  return answer.value_or(testing::Answer{});
}

// The video and playback shortcut strings are left out and the call is still accepted; dropping
// pushToTalkEnabled, by contrast, is refused.
fw::Json object_config() {
  return fw::Json{{"microphoneToggleShortcut", "keyboard:KeyM"},
                  {"microphoneToggleEnabled", true},
                  {"videoToggleEnabled", false},
                  {"playbackToggleEnabled", false},
                  {"pushToTalkShortcut", "mouse:3"},
                  {"pushToTalkEnabled", true}};
}

// The process-wide slots are filled once, so this is the one test of this
// program: from an empty process to the command, the hook thread and the
// procedures that the observer calls.
TEST(ProcessWideShortcuts, FromTheCommandToTheWindows) {
  platform::KeyboardEventRecord m;
  m.vk_code = 77;
  EXPECT_EQ(VOICE_SHORTCUT_RUNTIME.get(), nullptr);
  EXPECT_EQ(HOOK_RUNTIME.get(), nullptr);
  // Before any runtime exists, the installed-style procedure returns 0.
  EXPECT_EQ(keyboard_hook_proc(0, platform::kKeyDown, &m), 0);  // nothing to act for yet

  FakeInputHooks input;
  fw::HeadlessBackend* backend = nullptr;
  auto made = std::make_unique<fw::HeadlessBackend>();
  backend = made.get();
  // The command table is given the fake observer, so the command's hook thread installs into it.
  CommandTable table = native_command_table(NativeServices{.input_hooks = &input});
  fw::Builder builder;
  builder.invoke_handler(
      [&table](fw::App& app, fw::InvokeCall call) { return dispatch_command(table, app, std::move(call)); });
  auto app = std::move(*builder.build(testing::test_context(), std::move(made)));

  // Refused before the body runs: nothing is created.
  auto missing = call(*app, fw::Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `config` for command `configure_global_voice_shortcuts`: command "
            "configure_global_voice_shortcuts missing required key config");
  fw::Json without_flag = object_config();
  without_flag.erase("pushToTalkEnabled");
  auto refused = call(*app, {{"config", without_flag}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "invalid args `config` for command `configure_global_voice_shortcuts`: missing field "
            "`pushToTalkEnabled`");
  // The array form must hold exactly 8 values; the error reports the length it found.
  auto seven =
      call(*app, {{"config", fw::Json::array({nullptr, true, nullptr, true, nullptr, true, nullptr})}});
  EXPECT_EQ(
      seven.value,
      "invalid args `config` for command `configure_global_voice_shortcuts`: invalid length 7, expected an "
      "array of 8 values");
  // None of the refused calls created the process-wide runtime.
  EXPECT_EQ(VOICE_SHORTCUT_RUNTIME.get(), nullptr);

  // The extra "app" key is ignored, and success answers with null.
  auto accepted = call(*app, {{"config", object_config()}, {"app", "ignored"}});
  EXPECT_TRUE(accepted.ok);
  EXPECT_TRUE(accepted.value.is_null());
  ASSERT_TRUE(input.wait_pumping());
  auto runtime = VOICE_SHORTCUT_RUNTIME.get();
  ASSERT_NE(runtime, nullptr);
  // The hook thread published the same runtime, and that runtime is bound to this app.
  EXPECT_EQ(HOOK_RUNTIME.get(), runtime);
  EXPECT_EQ(runtime->app_handle, app.get());

  // Events from the observer, on the hook thread, through the installed procedures.
  EXPECT_EQ(input.key(platform::kKeyDown, 77), FakeInputHooks::next_result(0, platform::kKeyDown));
  input.key(platform::kKeyUp, 77);
  // Back is "mouse:3", the push-to-talk binding, so this press and release give pushToTalkDown and
  // pushToTalkUp. The KeyM release before it fired nothing.
  input.button(platform::kExtraButtonDown, platform::kExtraButtonBack);
  input.button(platform::kExtraButtonUp, platform::kExtraButtonBack);
  backend->pump();
  EXPECT_EQ(actions(*backend), (Actions{"toggleMicrophone", "pushToTalkDown", "pushToTalkUp"}));
  EXPECT_EQ(actions(*backend, "splashscreen"), actions(*backend));

  // The array form replaces it whole; the thread stays the same.
  backend->log()->clear();
  // The array holds shortcut and flag pairs in the order microphone, video, playback,
  // push-to-talk, so only KeyV for video is enabled.
  auto array = call(
      *app,
      {{"config", fw::Json::array({nullptr, false, "keyboard:KeyV", true, nullptr, false, nullptr, false})}});
  EXPECT_TRUE(array.ok);
  // KeyM no longer fires; only the KeyV press toggles video.
  input.key(platform::kKeyDown, 77);
  input.key(platform::kKeyDown, 86);
  // Called on the test thread, the procedure still finds the runtime through HOOK_RUNTIME and
  // forwards the event down the chain.
  EXPECT_EQ(keyboard_hook_proc(0, platform::kKeyUp, &m), FakeInputHooks::next_result(0, platform::kKeyUp));
  backend->pump();
  EXPECT_EQ(actions(*backend), Actions{"toggleVideo"});
  // One pump and one keyboard install show the reconfiguration reused the existing thread.
  EXPECT_EQ(input.pumps(), 1);
  EXPECT_EQ(input.keyboard_attempts(), 1);

  // This ends the hook thread's pump while the observer and the app are still alive.
  input.stop();
}

}  // namespace
}  // namespace telvanor
