#include "platform/input/x11_virtual_keys.hpp"

#include <array>

namespace platform::x11 {
namespace {

// X key code = Linux input key code + 8 under the evdev key codes.
constexpr std::uint8_t kEvdevOffset = 8;

struct Position {
  std::uint16_t linux_code;
  std::uint8_t vk;
};

// Standard key positions (Linux input key codes) and their virtual-key codes.
constexpr Position kPositions[] = {
    {1, 27},                                                                // Escape
    {2, '1'},   {3, '2'},   {4, '3'},   {5, '4'},   {6, '5'},   {7, '6'},   // digit row
    {8, '7'},   {9, '8'},   {10, '9'},  {11, '0'},  {12, 189},  {13, 187},  // - =
    {14, 8},    {15, 9},                                                    // Backspace, Tab
    {16, 'Q'},  {17, 'W'},  {18, 'E'},  {19, 'R'},  {20, 'T'},  {21, 'Y'},  {22, 'U'},
    {23, 'I'},  {24, 'O'},  {25, 'P'},  {26, 219},  {27, 221},  {28, 13},   {29, 162},  // [ ] Enter LCtrl
    {30, 'A'},  {31, 'S'},  {32, 'D'},  {33, 'F'},  {34, 'G'},  {35, 'H'},  {36, 'J'},
    {37, 'K'},  {38, 'L'},  {39, 186},  {40, 222},  {41, 192},  {42, 160},  {43, 220},  // ; ' ` LShift \ .
    {44, 'Z'},  {45, 'X'},  {46, 'C'},  {47, 'V'},  {48, 'B'},  {49, 'N'},  {50, 'M'},
    {51, 188},  {52, 190},  {53, 191},  {54, 161},                           // , . / RShift
    {55, 106},  {56, 164},  {57, 32},   {58, 20},                            // KP* LAlt Space CapsLock
    {59, 112},  {60, 113},  {61, 114},  {62, 115},  {63, 116},               // F1-F5
    {64, 117},  {65, 118},  {66, 119},  {67, 120},  {68, 121},               // F6-F10
    {69, 144},  {70, 145},                                                   // NumLock ScrollLock
    {71, 103},  {72, 104},  {73, 105},  {74, 109},                           // KP7 KP8 KP9 KP-
    {75, 100},  {76, 101},  {77, 102},  {78, 107},                           // KP4 KP5 KP6 KP+
    {79, 97},   {80, 98},   {81, 99},   {82, 96},   {83, 110},               // KP1 KP2 KP3 KP0 KP.
    {86, 226},  {87, 122},  {88, 123},                                       // <> F11 F12
    {96, 13},   {97, 163},  {98, 111},  {99, 44},   {100, 165},              // KPEnter RCtrl KP/ Print RAlt
    {102, 36},  {103, 38},  {104, 33},  {105, 37},  {106, 39},               // Home Up PgUp Left Right
    {107, 35},  {108, 40},  {109, 34},  {110, 45},  {111, 46},               // End Down PgDn Ins Del
    {119, 19},                                                               // Pause
    {125, 91},  {126, 92},  {127, 93},                                       // LMeta RMeta Menu
    {183, 124}, {184, 125}, {185, 126}, {186, 127}, {187, 128}, {188, 129},  // F13-F18
    {189, 130}, {190, 131}, {191, 132}, {192, 133}, {193, 134}, {194, 135},  // F19-F24
};

constexpr std::array<std::uint8_t, 256> make_position_table() {
  std::array<std::uint8_t, 256> table{};
  for (const Position& position : kPositions) table[position.linux_code + kEvdevOffset] = position.vk;
  return table;
}

constexpr std::array<std::uint8_t, 256> kPositionTable = make_position_table();

bool is_letter_code(std::uint32_t vk) {
  return vk >= 'A' && vk <= 'Z';
}

// Codes of keys that type a character which differs from layout to layout:
// letters, punctuation and the key between left Shift and Z.
bool is_character_code(std::uint32_t vk) {
  return is_letter_code(vk) || (vk >= 186 && vk <= 192) || (vk >= 219 && vk <= 222) || vk == 226;
}

// The code of a Latin letter keysym, either case (0 for any other).
std::uint32_t letter_virtual_key(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return keysym - 'a' + 'A';
  if (keysym >= 'A' && keysym <= 'Z') return keysym;
  return 0;
}

// The US punctuation keys' codes by the character they type (Latin-1
// keysyms equal their characters).
std::uint32_t punctuation_virtual_key(std::uint32_t keysym) {
  switch (keysym) {
    case ';':
      return 186;
    case '=':
      return 187;
    case ',':
      return 188;
    case '-':
      return 189;
    case '.':
      return 190;
    case '/':
      return 191;
    case '`':
      return 192;
    case '[':
      return 219;
    case '\\':
      return 220;
    case ']':
      return 221;
    case '\'':
      return 222;
    default:
      return 0;
  }
}

}  // namespace

VirtualKeyTable build_virtual_key_table(const LayoutKeysyms& keysyms) {
  VirtualKeyTable table{};
  std::array<bool, 256> held{};
  // Each code goes to the first key that claims it and each key takes one
  // code, so that no two keys ever report the same one: a press of the second
  // would be lost as a repeat and a release counted twice.
  auto claim = [&](std::size_t keycode, std::uint32_t vk) {
    if (vk == 0 || vk > 255 || table[keycode] != 0 || held[vk]) return;
    table[keycode] = static_cast<std::uint8_t>(vk);
    held[vk] = true;
  };
  // Letters where the layout types them.
  for (std::size_t keycode = 0; keycode < table.size(); ++keycode) {
    claim(keycode, letter_virtual_key(keysyms[keycode]));
  }
  // Digits, function keys, the keypad and the named keys by position; the
  // main Enter comes before the keypad's.
  for (std::size_t keycode = 0; keycode < table.size(); ++keycode) {
    if (!is_character_code(kPositionTable[keycode])) claim(keycode, kPositionTable[keycode]);
  }
  // Punctuation where the layout types it without Shift.
  for (std::size_t keycode = 0; keycode < table.size(); ++keycode) {
    claim(keycode, punctuation_virtual_key(keysyms[keycode]));
  }
  // The other character keys by their US position, if no key above took it.
  for (std::size_t keycode = 0; keycode < table.size(); ++keycode) {
    claim(keycode, kPositionTable[keycode]);
  }
  return table;
}

KeyMessage KeyMessageMaker::make(std::uint32_t vk_code, std::uint8_t keycode, bool pressed,
                                 std::uint32_t time) {
  bool is_alt = vk_code == kVirtualKeyLeftAlt || vk_code == kVirtualKeyRightAlt;
  bool system = is_alt || !alt_down_.empty() || vk_code == kVirtualKeyF10;
  if (is_alt) {
    if (pressed) {
      alt_down_.insert(vk_code);
    } else {
      alt_down_.erase(vk_code);
    }
  }
  KeyMessage made;
  made.message = pressed ? (system ? kSysKeyDown : kKeyDown) : (system ? kSysKeyUp : kKeyUp);
  made.record.vk_code = vk_code;
  made.record.scan_code = keycode;
  made.record.time = time;
  if (!pressed) made.record.flags |= kKeyFlagUp;
  if (is_alt ? pressed : !alt_down_.empty()) made.record.flags |= kKeyFlagAltDown;
  return made;
}

std::optional<ButtonMessage> button_message(std::uint32_t button, bool pressed, std::uint32_t time) {
  ButtonMessage made;
  made.record.time = time;
  auto high_word = [](std::int32_t value) { return static_cast<std::uint32_t>(value & 0xFFFF) << 16; };
  switch (button) {
    case 1:
      made.message = pressed ? kLeftButtonDown : kLeftButtonUp;
      return made;
    case 2:
      made.message = pressed ? kMiddleButtonDown : kMiddleButtonUp;
      return made;
    case 3:
      made.message = pressed ? kRightButtonDown : kRightButtonUp;
      return made;
    case 8:
    case 9:
      made.message = pressed ? kExtraButtonDown : kExtraButtonUp;
      made.record.mouse_data = high_word(button == 8 ? kExtraButtonBack : kExtraButtonForward);
      return made;
    case 4:
    case 5:
    case 6:
    case 7: {
      // A wheel notch is one press; its release says nothing more.
      if (!pressed) return std::nullopt;
      made.message = button <= 5 ? kMouseWheel : kMouseHorizontalWheel;
      bool forward = button == 4 || button == 7;  // up, or right
      made.record.mouse_data = high_word(forward ? kWheelNotch : -kWheelNotch);
      return made;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace platform::x11
