/*
 * Tests for configure_voice_shortcuts, run against slots that belong to the fixture instead of the
 * process-wide ones. The fixture's VoiceShortcutHost routes keyboard and mouse events to the
 * runtime held in hook_slot_. Its thread starter counts start attempts, can be made to fail
 * through thread_failure_, and counts hook-thread bodies that have returned. Each test calls
 * configure, feeds events through FakeInputHooks on the pumping thread, and then pumps the
 * headless backend to read the actions the windows received. TearDown must stop the pump before
 * waiting, because a hook thread only ends once pump_messages returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_input_hooks.hpp"
#include "voice_fixture.hpp"

namespace telvanor {
namespace {

using namespace std::chrono_literals;
using testing::actions;
using testing::bindings;
using testing::FakeInputHooks;
using Actions = std::vector<std::string>;

// The command and the hook thread over slots of the test's own, with the
// procedures bound to them as the program binds its own to the process's.
class Configure : public ::testing::Test {
 protected:
  // The procedures read hook_slot_ at every event instead of capturing a runtime, so they act for
  // whatever the hook thread has published by the time the event arrives.
  void SetUp() override {
    app_ = testing::headless_app(backend_);
    host_.runtime_slot = &runtime_slot_;
    host_.hook_slot = &hook_slot_;
    host_.keyboard = [this](int code, std::uintptr_t message, const platform::KeyboardEventRecord* event) {
      return process_keyboard_event(hook_slot_.peek(), code, message, event);
    };
    host_.mouse = [this](int code, std::uintptr_t message, const platform::MouseEventRecord* event) {
      return process_mouse_event(hook_slot_.peek(), code, message, event);
    };
    // threads_started_ counts every attempt, including refused ones, while threads_launched_
    // counts only threads actually started. threads_ended_ is bumped after the body returns, which
    // is how the tests see a hook thread give up.
    host_.start_thread = [this](std::function<void()> body) -> std::expected<void, std::string> {
      ++threads_started_;
      // A non-empty thread_failure_ turns the start into an error carrying that text, and no body
      // runs.
      if (!thread_failure_.empty()) return std::unexpected(thread_failure_);
      ++threads_launched_;
      return start_voice_shortcut_thread([this, body = std::move(body)] {
        body();
        ++threads_ended_;
      });
    };
  }
  void TearDown() override {
    // The hook threads hold the runtime; let them end before the application goes.
    input_.stop();
    // This waits for the launched count, not the started count: a refused start never runs a body,
    // so counting it would make the wait time out.
    EXPECT_TRUE(wait_ended(threads_launched_.load()));
  }

  std::expected<void, std::string> configure(GlobalVoiceShortcutConfig config) {
    return configure_voice_shortcuts(host_, *app_, &input_, std::move(config));
  }
  // Polls up to 2000 times at 5 ms intervals, about 10 seconds in all, and returns false on
  // timeout.
  bool wait_ended(int count) {
    for (int i = 0; i < 2000; ++i) {
      if (threads_ended_.load() >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Lets the events that the hook thread emitted reach the windows.
  Actions delivered() {
    backend_->pump();
    return actions(*backend_);
  }

  FakeInputHooks input_;
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  // Filled by configure; the hook thread then publishes the same runtime into hook_slot_, which
  // stays null if no thread ever ran.
  RuntimeSlot runtime_slot_;
  RuntimeSlot hook_slot_;
  VoiceShortcutHost host_;
  std::atomic<int> threads_started_{0};
  std::atomic<int> threads_launched_{0};
  std::atomic<int> threads_ended_{0};
  // Empty means thread starts succeed.
  std::string thread_failure_;
};

// With every flag off, the first call still starts the thread and tries each observer exactly
// once, yet key events fire nothing.
TEST_F(Configure, FirstCallWithEverythingOffStillInstallsBothObservers) {
  ASSERT_TRUE(configure(GlobalVoiceShortcutConfig{}).has_value());
  ASSERT_TRUE(input_.wait_pumping());
  EXPECT_EQ(input_.keyboard_attempts(), 1);
  EXPECT_EQ(input_.mouse_attempts(), 1);
  // Installed on the named hook thread (the system shows 15 bytes of a name).
  EXPECT_EQ(input_.installer_thread(), std::string(kVoiceShortcutThreadName).substr(0, 15));
  // The hook thread published the very runtime that configure created.
  EXPECT_EQ(hook_slot_.get(), runtime_slot_.get());
  EXPECT_TRUE(runtime_slot_.get()->started.load());

  input_.key(platform::kKeyDown, 77);
  input_.key(platform::kKeyUp, 77);
  EXPECT_EQ(delivered(), Actions{});

  // A later call enables a binding and starts no second thread.
  ASSERT_TRUE(configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, "keyboard:KeyM")).has_value());
  input_.key(platform::kKeyDown, 77);
  input_.key(platform::kKeyUp, 77);
  EXPECT_EQ(delivered(), (Actions{"toggleMicrophone", "pushToTalkDown", "pushToTalkUp"}));
  // One start, one pump and one keyboard install show the second call reused the running thread.
  EXPECT_EQ(threads_started_.load(), 1);
  EXPECT_EQ(input_.pumps(), 1);
  EXPECT_EQ(input_.keyboard_attempts(), 1);
}

// A second call naming another application keeps the first runtime and its app_handle, but swaps
// in the new configuration.
TEST_F(Configure, RuntimeKeepsTheFirstApplicationAndEachCallsConfiguration) {
  ASSERT_TRUE(configure(bindings("keyboard:KeyA", std::nullopt, std::nullopt, std::nullopt)).has_value());
  auto runtime = runtime_slot_.get();
  ASSERT_TRUE(input_.wait_pumping());

  fw::HeadlessBackend* other_backend = nullptr;
  auto other = testing::headless_app(other_backend);
  ASSERT_TRUE(configure_voice_shortcuts(host_, *other, &input_,
                                        bindings("mouse:4", std::nullopt, std::nullopt, std::nullopt))
                  .has_value());
  EXPECT_EQ(runtime_slot_.get(), runtime);
  EXPECT_EQ(runtime->app_handle, app_.get());
  EXPECT_EQ(*runtime->shortcut_config.lock(), bindings("mouse:4", std::nullopt, std::nullopt, std::nullopt));

  input_.button(platform::kExtraButtonDown, platform::kExtraButtonForward);
  input_.key(platform::kKeyDown, 65);  // replaced whole: KeyA is gone
  EXPECT_EQ(delivered(), Actions{"toggleMicrophone"});
  // The other application's windows get nothing, because the runtime still emits to the first app.
  other_backend->pump();
  EXPECT_EQ(actions(*other_backend), Actions{});
}

// When keyboard installation fails, mouse installation still goes ahead and the thread counts as
// started.
TEST_F(Configure, OneObserverMissingLeavesTheOther) {
  input_.keyboard_available = false;
  ASSERT_TRUE(configure(bindings(std::nullopt, std::nullopt, "mouse:2", "keyboard:Space")).has_value());
  ASSERT_TRUE(input_.wait_pumping());
  input_.button(platform::kRightButtonDown);
  EXPECT_EQ(input_.key(platform::kKeyDown, 32), -1);  // no keyboard procedure installed
  // "mouse:2" sits in the playback position, so the right button press toggles playback.
  EXPECT_EQ(delivered(), Actions{"togglePlayback"});
  EXPECT_TRUE(runtime_slot_.get()->started.load());
}

// When both installations fail, the thread ends without pumping and started stays false, but the
// published runtime remains in hook_slot_.
TEST_F(Configure, NeitherObserverEndsTheThreadAndTheNextCallTriesAgain) {
  input_.keyboard_available = false;
  input_.mouse_available = false;
  ASSERT_TRUE(configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, std::nullopt)).has_value());
  ASSERT_TRUE(wait_ended(1));
  auto runtime = runtime_slot_.get();
  EXPECT_FALSE(runtime->started.load());
  EXPECT_EQ(input_.pumps(), 0);
  EXPECT_EQ(hook_slot_.get(), runtime);  // published anyway, and kept

  input_.keyboard_available = true;
  // started is false, so this call launches a second thread, which tries the keyboard again and
  // this time pumps for the same runtime.
  ASSERT_TRUE(configure(bindings("keyboard:KeyV", std::nullopt, std::nullopt, std::nullopt)).has_value());
  ASSERT_TRUE(input_.wait_pumping());
  EXPECT_EQ(threads_started_.load(), 2);
  EXPECT_EQ(input_.keyboard_attempts(), 2);
  EXPECT_EQ(runtime_slot_.get(), runtime);
  EXPECT_EQ(hook_slot_.get(), runtime);
  input_.key(platform::kKeyDown, 86);
  EXPECT_EQ(delivered(), Actions{"toggleMicrophone"});
}

TEST_F(Configure, WithoutInputObservationTheThreadGivesUp) {
  ASSERT_TRUE(configure_voice_shortcuts(host_, *app_, nullptr, GlobalVoiceShortcutConfig{}).has_value());
  ASSERT_TRUE(wait_ended(1));
  EXPECT_FALSE(runtime_slot_.get()->started.load());
}

// A refused thread start comes back as an error with a French prefix. The configuration is stored
// all the same, and nothing is published to hook_slot_.
TEST_F(Configure, ThreadThatCannotStartIsReportedAndRetried) {
  thread_failure_ = "Ressource temporairement non disponible";
  auto result = configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Impossible de démarrer les raccourcis globaux : Ressource temporairement non disponible");
  auto runtime = runtime_slot_.get();
  EXPECT_FALSE(runtime->started.load());
  EXPECT_EQ(*runtime->shortcut_config.lock(),
            bindings("keyboard:KeyM", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(hook_slot_.get(), nullptr);

  thread_failure_.clear();
  // Once the failure is cleared, the same call starts the thread, which makes two start attempts
  // in all.
  ASSERT_TRUE(configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, std::nullopt)).has_value());
  ASSERT_TRUE(input_.wait_pumping());
  EXPECT_TRUE(runtime->started.load());
  EXPECT_EQ(threads_started_.load(), 2);
}

// Poisoning the stored configuration makes configure refuse with the locked message; the old
// bindings stay and no new thread starts.
TEST_F(Configure, PoisonedConfigurationIsRefusedAndChangesNothing) {
  ASSERT_TRUE(configure(bindings("keyboard:KeyM", std::nullopt, std::nullopt, std::nullopt)).has_value());
  ASSERT_TRUE(input_.wait_pumping());
  auto runtime = runtime_slot_.get();
  runtime->shortcut_config.poison();
  auto result = configure(bindings("keyboard:KeyQ", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Les raccourcis globaux sont verrouillés.");
  EXPECT_EQ(*runtime->shortcut_config.lock(),
            bindings("keyboard:KeyM", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(runtime->started.load());
  EXPECT_EQ(threads_started_.load(), 1);
}

TEST_F(Configure, PoisonedBeforeTheFirstThreadStartsNone) {
  // This fills the runtime slot directly so it can be poisoned before any configure call has
  // started a thread.
  ASSERT_TRUE(runtime_slot_.get_or_fill([&] { return init_voice_shortcut_runtime(*app_, &input_); }));
  runtime_slot_.get()->shortcut_config.poison();
  // Even the first call is refused, and no thread start is attempted.
  EXPECT_EQ(configure(GlobalVoiceShortcutConfig{}).error(), kGlobalShortcutsLocked);
  EXPECT_EQ(threads_started_.load(), 0);
  EXPECT_FALSE(runtime_slot_.get()->started.load());
}

}  // namespace
}  // namespace telvanor
