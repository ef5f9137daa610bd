#include <gtest/gtest.h>

#include "platform/input/x11_virtual_keys.hpp"

namespace platform::x11 {
namespace {

// X key codes of some positions (evdev: Linux key code + 8) and keysyms.
constexpr std::uint8_t kPosQ = 24, kPosA = 38, kPosM = 58, kPosSemicolon = 47, kPosComma = 59, kPos1 = 10,
                       kPosMinus = 20, kPosLeftAlt = 64, kPosRightAlt = 108, kPosF10 = 76, kPosKp7 = 79,
                       kPosF13 = 191, kPosLeftShift = 50, kPosRightMeta = 134;
constexpr std::uint32_t kKeysymEacute = 0xe9, kKeysymAmpersand = '&', kKeysymCyrillicShorti = 0x6ca,
                        kKeysymLevel3Shift = 0xfe03, kKeysymKpHome = 0xff95;

TEST(VirtualKeys, LettersByKeysymEverythingElseByPosition) {
  struct Case {
    const char* what;
    std::uint8_t keycode;
    std::uint32_t keysym;
    std::uint32_t vk;
  };
  const Case cases[] = {
      {"US q", kPosQ, 'q', 'Q'},
      {"AZERTY: the Q position gives a", kPosQ, 'a', 'A'},
      {"AZERTY: the A position gives q", kPosA, 'q', 'Q'},
      {"AZERTY: m sits right of L", kPosSemicolon, 'm', 'M'},
      {"AZERTY: the M position gives a comma", kPosM, ',', 188},
      {"upper-case keysym", kPosQ, 'A', 'A'},
      {"Cyrillic letter keeps its position", kPosQ, kKeysymCyrillicShorti, 'Q'},
      {"AZERTY digit row: & is 1", kPos1, kKeysymAmpersand, '1'},
      {"AZERTY digit row: é is 2", kPos1 + 1, kKeysymEacute, '2'},
      {"US minus", kPosMinus, '-', 189},
      {"AZERTY ) on the minus position", kPosMinus, ')', 189},
      {"US comma", kPosComma, ',', 188},
      {"AZERTY ; on the comma position", kPosComma, ';', 188},
      {"left Alt", kPosLeftAlt, 0xffe9, 164},
      {"AltGr is the right Alt", kPosRightAlt, kKeysymLevel3Shift, 165},
      {"F10", kPosF10, 0xffc7, 121},
      {"keypad 7 without NumLock", kPosKp7, kKeysymKpHome, 103},
      {"F13", kPosF13, 0xffca, 124},
      {"left Shift", kPosLeftShift, 0xffe1, 160},
      {"right Windows key", kPosRightMeta, 0xffec, 92},
      {"a key without position", 255, 0, 0},
      {"key code 0", 0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(virtual_key_for(c.keycode, c.keysym), c.vk) << c.what;
}

TEST(VirtualKeys, SystemKeysWhileAltIsDown) {
  KeyMessageMaker maker;
  struct Step {
    std::uint32_t vk;
    bool pressed;
    std::uintptr_t message;
  };
  const Step steps[] = {
      {'M', true, kKeyDown},    {'M', false, kKeyUp},     {164, true, kSysKeyDown}, {'M', true, kSysKeyDown},
      {165, true, kSysKeyDown}, {164, false, kSysKeyUp},  {'M', false, kSysKeyUp},  {165, false, kSysKeyUp},
      {'M', true, kKeyDown},    {121, true, kSysKeyDown}, {121, false, kSysKeyUp},  {'M', false, kKeyUp},
      {165, false, kSysKeyUp},  // a release never seen pressed
      {'M', true, kKeyDown},
  };
  int index = 0;
  for (const Step& step : steps) {
    KeyMessage made = maker.make(step.vk, 42, step.pressed, 1000);
    EXPECT_EQ(made.message, step.message) << "step " << index;
    EXPECT_EQ(made.record.vk_code, step.vk);
    EXPECT_EQ(made.record.scan_code, 42u);
    EXPECT_EQ((made.record.flags & kKeyFlagUp) != 0, !step.pressed) << "step " << index;
    ++index;
  }
}

TEST(VirtualKeys, ButtonsAndWheel) {
  struct Case {
    std::uint32_t button;
    bool pressed;
    std::optional<std::uintptr_t> message;
    std::uint32_t mouse_data;
  };
  const Case cases[] = {
      {1, true, kLeftButtonDown, 0},
      {1, false, kLeftButtonUp, 0},
      {2, true, kMiddleButtonDown, 0},
      {3, false, kRightButtonUp, 0},
      {8, true, kExtraButtonDown, 1u << 16},
      {9, false, kExtraButtonUp, 2u << 16},
      {4, true, kMouseWheel, 120u << 16},
      {5, true, kMouseWheel, 0xFF88u << 16},  // -120
      {6, true, kMouseHorizontalWheel, 0xFF88u << 16},
      {7, true, kMouseHorizontalWheel, 120u << 16},
      {4, false, std::nullopt, 0},
      {0, true, std::nullopt, 0},
      {10, true, std::nullopt, 0},
      {0xFFFFFFFF, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto made = button_message(c.button, c.pressed, 5);
    ASSERT_EQ(made.has_value(), c.message.has_value()) << "button " << c.button;
    if (!made) continue;
    EXPECT_EQ(made->message, *c.message) << "button " << c.button;
    EXPECT_EQ(made->record.mouse_data, c.mouse_data) << "button " << c.button;
  }
}

}  // namespace
}  // namespace platform::x11
