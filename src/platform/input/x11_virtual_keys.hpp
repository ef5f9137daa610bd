#pragma once
// From X key codes and keysyms to the virtual-key codes and messages that the
// hook procedures expect.

#include <cstdint>
#include <optional>
#include <set>

#include "platform/input/input_hooks.hpp"

namespace platform::x11 {

inline constexpr std::uint32_t kVirtualKeyLeftAlt = 164;
inline constexpr std::uint32_t kVirtualKeyRightAlt = 165;
inline constexpr std::uint32_t kVirtualKeyF10 = 121;

// The virtual-key code of the key at X key code `keycode` (evdev key codes)
// whose keysym in group 1 without modifiers is `keysym`:
// - a key that produces a Latin letter has that letter's code, wherever it
//   sits (on AZERTY the key labelled A is 65);
// - a key in a letter position that produces punctuation has the code of that
//   punctuation on a US keyboard; producing anything else (another script),
//   the code of its position's letter;
// - every other key has the code of its standard position (the digit row
//   included); 0 for a key without one.
std::uint32_t virtual_key_for(std::uint8_t keycode, std::uint32_t keysym);

// The virtual-key code of a position alone (0 when none).
std::uint32_t positional_virtual_key(std::uint8_t keycode);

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
