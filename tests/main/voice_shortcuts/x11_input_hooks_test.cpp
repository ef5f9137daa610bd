#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/input/x11_input_hooks.hpp"
#include "private_xvfb.hpp"
#include "recording_observer.hpp"
#include "voice_fixture.hpp"

namespace telvanor {
namespace {

using namespace std::chrono_literals;
using testing::actions;
using testing::bindings;
using testing::GrabbingClient;
using testing::PrivateXvfb;
using testing::RecordingObserver;
using testing::Seen;
using Actions = std::vector<std::string>;

// X key codes of standard positions (evdev: Linux key code + 8).
constexpr std::uint8_t kPosQ = 24, kPosA = 38, kPosM = 58, kPosSemicolon = 47, kPos1 = 10, kPosLeftAlt = 64,
                       kPosF10 = 76, kPosSpace = 65, kPosLeftShift = 50;

// Each case gets its own server: it changes the layout and grabs the keyboard.
class X11Observer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << "no private Xvfb could start";
    ASSERT_TRUE(xvfb_.set_layout(GetParam())) << "setxkbmap " << GetParam();
  }
  bool french() const { return std::string(GetParam()) == "fr"; }
  PrivateXvfb xvfb_;
};

TEST_P(X11Observer, KeysAndButtonsAsHookMessages) {
  GrabbingClient client(xvfb_.name());
  ASSERT_TRUE(client.grabbed());
  RecordingObserver observer(xvfb_.name());
  ASSERT_TRUE(observer.installed());

  // The key labelled A, wherever the layout puts it, is virtual key A; the
  // digit row and Space by position.
  std::uint8_t key_a = french() ? kPosQ : kPosA;
  std::uint8_t key_q = french() ? kPosA : kPosQ;
  std::uint8_t key_m = french() ? kPosSemicolon : kPosM;
  client.tap(key_a);
  client.tap(key_q);
  client.tap(key_m);
  client.tap(kPos1);
  client.key(kPosLeftAlt, true);  // Alt, then Alt+Space: system keys
  client.tap(kPosSpace);
  client.key(kPosLeftAlt, false);
  client.tap(kPosF10);
  client.tap(kPosLeftShift);
  client.move_pointer(300, 200);  // never reaches the procedures
  client.click(1);
  client.click(2);
  client.click(3);
  client.click(8);
  client.click(9);
  client.click(4);  // wheel notch: one message
  client.move_pointer(10, 10);

  const std::vector<Seen> expected = {
      {256, 'A'}, {257, 'A'}, {256, 'Q'}, {257, 'Q'}, {256, 'M'}, {257, 'M'}, {256, '1'},
      {257, '1'}, {260, 164}, {260, 32},  {261, 32},  {261, 164}, {260, 121}, {261, 121},
      {256, 160}, {257, 160}, {513, 0},   {514, 0},   {519, 0},   {520, 0},   {516, 0},
      {517, 0},   {523, 1},   {524, 1},   {523, 2},   {524, 2},   {522, 120},
  };
  EXPECT_EQ(observer.wait_for(expected.size()), expected);
  std::this_thread::sleep_for(100ms);  // nothing more is coming
  EXPECT_EQ(observer.seen().size(), expected.size());
  EXPECT_FALSE(observer.negative_code_seen());

  // The grabbing window still received every key and button press.
  std::vector<std::uint8_t> keys, buttons;
  client.sync();
  client.collect(keys, buttons);
  EXPECT_EQ(keys, (std::vector<std::uint8_t>{key_a, key_q, key_m, kPos1, kPosLeftAlt, kPosSpace, kPosF10,
                                             kPosLeftShift}));
  EXPECT_EQ(buttons, (std::vector<std::uint8_t>{1, 2, 3, 8, 9, 4}));
}

// The command, the hook thread and its procedures over the real observer.
TEST_P(X11Observer, ShortcutsReachTheApplicationWhileAnotherWindowGrabs) {
  GrabbingClient client(xvfb_.name());
  ASSERT_TRUE(client.grabbed());
  ASSERT_TRUE(client.focused());

  fw::HeadlessBackend* backend = nullptr;
  auto app = testing::headless_app(backend);
  auto input = std::make_unique<platform::x11::X11InputHooks>(xvfb_.name());
  testing::ThreadedHost threaded;
  ASSERT_TRUE(
      configure_voice_shortcuts(threaded.host, *app, input.get(),
                                bindings("keyboard:KeyA", "keyboard:Digit1", "mouse:3", "keyboard:KeyM"))
          .has_value());

  std::uint8_t key_a = french() ? kPosQ : kPosA;
  std::uint8_t key_m = french() ? kPosSemicolon : kPosM;
  // Wait until the observer is in place: a press of A then shows.
  bool ready = false;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    client.tap(key_a);
    ready = backend->pump_until([&] { return !actions(*backend).empty(); }, 100ms);
  }
  ASSERT_TRUE(ready) << "the observer never reported a key";
  backend->log()->clear();

  client.tap(key_a);
  client.key(key_m, true);
  client.key(key_m, true);  // auto-repeat
  client.key(key_m, false);
  client.tap(french() ? kPosM : kPosSemicolon);  // the M position on AZERTY is a comma
  client.tap(kPos1);
  client.click(8);
  client.click(4);
  const Actions expected = {"toggleMicrophone", "pushToTalkDown", "pushToTalkUp", "toggleVideo",
                            "togglePlayback"};
  EXPECT_TRUE(backend->pump_until([&] { return actions(*backend).size() >= expected.size(); }, 10s));
  backend->pump_until([] { return false; }, 100ms);
  EXPECT_EQ(actions(*backend), expected);
  EXPECT_EQ(actions(*backend, "splashscreen"), expected);

  // The hook thread ends with the observer, before the application goes.
  input->stop();
  EXPECT_TRUE(threaded.wait_ended());
}

INSTANTIATE_TEST_SUITE_P(Layouts, X11Observer, ::testing::Values("us", "fr"));

TEST(X11ObserverLayout, LettersFollowALayoutChange) {
  PrivateXvfb xvfb;
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_layout("us"));
  GrabbingClient client(xvfb.name());
  RecordingObserver observer(xvfb.name());
  ASSERT_TRUE(observer.installed());
  client.tap(kPosQ);
  ASSERT_EQ(observer.wait_for(2), (std::vector<Seen>{{256, 'Q'}, {257, 'Q'}}));
  ASSERT_TRUE(xvfb.set_layout("fr"));
  // The new keymap is read when the server says the mapping changed.
  std::vector<Seen> seen;
  for (int attempt = 0; attempt < 50; ++attempt) {
    client.tap(kPosQ);
    seen = observer.wait_for(seen.size() + 2);
    if (seen.back() == Seen{257, 'A'}) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen.back(), (Seen{257, 'A'}));
}

TEST(X11ObserverAbsent, NoDisplayInstallsNothing) {
  // No server answers there (a display number past every test range).
  platform::x11::X11InputHooks hooks(":9987");
  EXPECT_FALSE(hooks.set_keyboard_hook(
      [](int, std::uintptr_t, const platform::KeyboardEventRecord*) { return platform::HookResult{0}; }));
  EXPECT_FALSE(hooks.set_mouse_hook(
      [](int, std::uintptr_t, const platform::MouseEventRecord*) { return platform::HookResult{0}; }));
  hooks.pump_messages();  // returns at once: nothing to pump for
}

TEST(X11ObserverLayout, AServerThatGoesAwayEndsThePump) {
  PrivateXvfb xvfb;
  ASSERT_TRUE(xvfb.ok());
  RecordingObserver observer(xvfb.name());
  ASSERT_TRUE(observer.installed());
  xvfb.stop();
  for (int i = 0; i < 2000 && !observer.pump_ended(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(observer.pump_ended());
}

TEST(X11ObserverAbsent, ADisplayThatComesLaterIsUsedByALaterInstallation) {
  PrivateXvfb xvfb(/*from_top=*/true);
  ASSERT_TRUE(xvfb.ok());
  xvfb.stop();
  auto hooks = std::make_unique<platform::x11::X11InputHooks>(xvfb.name());
  auto keys = [](int, std::uintptr_t, const platform::KeyboardEventRecord*) {
    return platform::HookResult{0};
  };
  EXPECT_FALSE(hooks->set_keyboard_hook(keys));
  ASSERT_TRUE(xvfb.restart());
  EXPECT_TRUE(hooks->set_keyboard_hook(keys));
}

}  // namespace
}  // namespace telvanor
