#pragma once
// From X key codes and keysyms to the virtual-key codes and messages that the
// hook procedures expect.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "platform/input/input_hooks.hpp"

namespace platform::x11 {

inline constexpr std::uint32_t kVirtualKeyLeftAlt = 164;
inline constexpr std::uint32_t kVirtualKeyRightAlt = 165;
inline constexpr std::uint32_t kVirtualKeyF10 = 121;

// What each X key code (evdev key codes) types in group 1 without
// modifiers; 0 for nothing.
using LayoutKeysyms = std::array<std::uint32_t, 256>;

// The virtual-key code of each X key code; 0 for a key without one.
using VirtualKeyTable = std::array<std::uint8_t, 256>;

// The table of a layout, in which no code comes from two keys:
// - a key that types a Latin letter has that letter's code, wherever it sits
//   (on AZERTY the key labelled A is 65);
// - digits, function keys, the keypad and the named keys have the code of
//   their standard position, whatever they type (the AZERTY digit row is 1 to
//   0);
// - any other key that types US punctuation without Shift has that
//   punctuation's code (the AZERTY key that types ";" is the semicolon key);
// - what is left has the code of its US position if no key above took it
//   (another script's letters keep their position's letter), and none
//   otherwise.
// Where two keys would take the same code, the lower key code has it.
VirtualKeyTable build_virtual_key_table(const LayoutKeysyms& keysyms);

struct KeyMessage {
  std::uintptr_t message = 0;
  KeyboardEventRecord record;
};

// Turns key presses and releases into keyboard messages, keeping which Alt
// keys are down: the system-key pair while either Alt key is down (the Alt
// key itself included) and for F10.
class KeyMessageMaker {
 public:
  KeyMessage make(std::uint32_t vk_code, std::uint8_t keycode, bool pressed, std::uint32_t time);

 private:
  std::set<std::uint32_t> alt_down_;
};

struct ButtonMessage {
  std::uintptr_t message = 0;
  MouseEventRecord record;
};

// The mouse message of X button `button` going down or up: 1, 2, 3 are the
// left, middle and right buttons, 4 to 7 the wheel (presses only), 8 and 9 the
// back and forward buttons. Nothing for other buttons.
std::optional<ButtonMessage> button_message(std::uint32_t button, bool pressed, std::uint32_t time);

}  // namespace platform::x11
