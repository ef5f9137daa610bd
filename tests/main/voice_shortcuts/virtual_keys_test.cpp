/*
 * Tests the X11 translation helpers on made-up layouts, with no display. build_virtual_key_table
 * maps each X key code of a layout to a virtual-key code. KeyMessageMaker picks plain or system
 * key messages from the Alt keys it has seen. button_message turns X button numbers into button
 * and wheel messages. Layouts are built from strings of typed characters placed at fixed key
 * codes, so each case can name a key position and the code it should get.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/input/x11_virtual_keys.hpp"

namespace platform::x11 {
namespace {

// What a layout's main block types without Shift, row by row as on the
// keyboard: the key left of 1 and the digit row (13 keys), the top row (12),
// the home row and the key left of Enter (12), the key right of left Shift
// and the bottom row (11). Latin-1 keysyms equal their characters; every other
// key of the keyboard types nothing here, which leaves it to its position.
LayoutKeysyms layout(std::u32string_view digits, std::u32string_view top, std::u32string_view home,
                     std::u32string_view bottom) {
  LayoutKeysyms keysyms{};
  // Each run is a first key code and a length. The row's characters fill the runs in order and
  // stop early if the row runs out.
  auto place = [&](std::u32string_view row,
                   std::initializer_list<std::pair<std::uint8_t, std::size_t>> runs) {
    std::size_t at = 0;
    for (auto [first, count] : runs) {
      for (std::size_t i = 0; i < count && at < row.size(); ++i) keysyms[first + i] = row[at++];
    }
  };
  // For US: the backquote goes to code 49, and 1 through = go to codes 10 through 21.
  place(digits, {{49, 1}, {10, 12}});
  place(top, {{24, 12}});
  // The twelfth home-row character lands on code 51; on US that is the backslash.
  place(home, {{38, 11}, {51, 1}});
  // The first bottom-row character goes to code 94 and the other ten to codes 52 through 61.
  place(bottom, {{94, 1}, {52, 10}});
  // Return, keypad Enter and Space are set the same way in every layout built here.
  keysyms[36] = 0xff0d;   // Return
  keysyms[104] = 0xff8d;  // KP_Enter
  keysyms[65] = ' ';
  return keysyms;
}

// These dead keys are neither Latin-1 characters nor letters, so the cases expect their keys to
// keep the code of their position.
constexpr char32_t kDeadCircumflex = 0xfe52, kDeadAcute = 0xfe51;

const LayoutKeysyms kUs = layout(U"`1234567890-=", U"qwertyuiop[]", U"asdfghjkl;'\\", U"<zxcvbnm,./");
// std::u32string is used so that the dead-key constant can be spliced between the literals.
const LayoutKeysyms kFr = layout(U"²&é\"'(-è_çà)=", std::u32string(U"azertyuiop") + kDeadCircumflex + U"$",
                                 U"qsdfghjklmù*", U"<wxcvbn,;:!");
const LayoutKeysyms kDe = layout(std::u32string(1, kDeadCircumflex) + U"1234567890ß" + kDeadAcute,
                                 U"qwertzuiopü+", U"asdfghjklöä#", U"<yxcvbnm,.-");
const LayoutKeysyms kDvorak = layout(U"`1234567890[]", U"',.pyfgcrl/=", U"aoeuidhtns-\\", U"<;qjkxbmwvz");
// Russian: Cyrillic letters (keysyms from 0x6c0) on every letter position and
// on the US [ ] ; ' ` , . keys, and the period on the slash key.
LayoutKeysyms russian() {
  LayoutKeysyms keysyms = kUs;
  std::uint32_t cyrillic = 0x6c0;
  // Entries are visited in key-code order, so the Cyrillic keysyms are handed out consecutively in
  // that order.
  for (std::uint32_t& keysym : keysyms) {
    bool letter = keysym >= 'a' && keysym <= 'z';
    if (letter || std::u32string_view(U"[];'`,.").find(char32_t(keysym)) != std::u32string_view::npos) {
      keysym = cyrillic++;
    }
  }
  // With the slash position typing a period, the cases expect 190 at code 61 and 0 at code 60.
  keysyms[61] = '.';
  return keysyms;
}
const LayoutKeysyms kRu = russian();

// Two keys typing a check that only one of them gets virtual key A.
LayoutKeysyms with_two_a_keys() {
  LayoutKeysyms keysyms = kUs;
  keysyms[52] = 'a';  // the Z key types a as well
  return keysyms;
}

TEST(VirtualKeys, LettersWhereTypedPunctuationWhereTypedOtherKeysByPositionWhileFree) {
  struct Case {
    const char* what;
    // The references stay valid because the layouts are globals and two_a_keys is declared before
    // cases.
    const LayoutKeysyms& keysyms;
    std::uint8_t keycode;
    std::uint32_t vk;
  };
  const LayoutKeysyms two_a_keys = with_two_a_keys();
  const Case cases[] = {
      {"US Q", kUs, 24, 'Q'},
      {"US semicolon", kUs, 47, 186},
      {"US comma", kUs, 59, 188},
      {"US <> key", kUs, 94, 226},
      {"Enter", kUs, 36, 13},
      {"keypad Enter: Enter already has 13", kUs, 104, 0},
      {"Space", kUs, 65, 32},
      {"left Alt", kUs, 64, 164},
      {"AltGr is the right Alt", kFr, 108, 165},
      {"left Shift", kUs, 50, 160},
      {"right Windows key", kUs, 134, 92},
      {"F10", kUs, 76, 121},
      {"F13", kUs, 191, 124},
      {"keypad 7", kUs, 79, 103},
      {"a key without position", kUs, 255, 0},
      {"key code 0", kUs, 0, 0},

      {"AZERTY: the Q position types a", kFr, 24, 'A'},
      {"AZERTY: the A position types q", kFr, 38, 'Q'},
      {"AZERTY: m right of L", kFr, 47, 'M'},
      {"AZERTY: the M position types a comma", kFr, 58, 188},
      {"AZERTY: the comma position types a semicolon", kFr, 59, 186},
      {"AZERTY: colon on the period position keeps it", kFr, 60, 190},
      {"AZERTY: ! on the slash position keeps it", kFr, 61, 191},
      {"AZERTY digit row: & is 1", kFr, 10, '1'},
      {"AZERTY digit row: ' is 4, not the quote", kFr, 13, '4'},
      {"AZERTY digit row: - is 6, not the minus", kFr, 15, '6'},
      {"AZERTY: ) keeps the minus position", kFr, 20, 189},
      {"AZERTY: = on its US key", kFr, 21, 187},
      {"AZERTY: ù keeps the quote position", kFr, 48, 222},
      {"AZERTY: ² keeps the backquote position", kFr, 49, 192},
      {"AZERTY: dead circumflex keeps its bracket", kFr, 34, 219},

      {"Dvorak: ' on the Q position", kDvorak, 24, 222},
      {"Dvorak: , on the W position", kDvorak, 25, 188},
      {"Dvorak: [ on the minus position", kDvorak, 20, 219},
      {"Dvorak: / on the [ position", kDvorak, 34, 191},
      {"Dvorak: = on the ] position", kDvorak, 35, 187},
      {"Dvorak: - on the quote position", kDvorak, 48, 189},
      {"Dvorak: s on the semicolon position", kDvorak, 47, 'S'},
      {"Dvorak: ; on the Z position", kDvorak, 52, 186},
      {"Dvorak: z on the slash position", kDvorak, 61, 'Z'},

      {"QWERTZ: z on the Y position", kDe, 29, 'Z'},
      {"QWERTZ: y on the Z position", kDe, 52, 'Y'},
      {"QWERTZ: - on the slash position", kDe, 61, 189},
      {"QWERTZ: ß: the minus code is taken", kDe, 20, 0},
      {"QWERTZ: ö keeps the semicolon position", kDe, 47, 186},
      {"QWERTZ: # keeps the backslash position", kDe, 51, 220},

      {"Cyrillic letters keep their position", kRu, 24, 'Q'},
      {"Cyrillic: . on the slash position", kRu, 61, 190},
      {"Cyrillic: the period position: its code is taken", kRu, 60, 0},

      {"two keys type a: the first has it", two_a_keys, 38, 'A'},
      {"two keys type a: the other keeps its position", two_a_keys, 52, 'Z'},
  };
  // A vk of 0 in a case means the key code must get no virtual-key code.
  for (const Case& c : cases) EXPECT_EQ(build_virtual_key_table(c.keysyms)[c.keycode], c.vk) << c.what;
}

// For each layout, every nonzero code must come from a single key code, and all 26 letters must be
// assigned somewhere.
TEST(VirtualKeys, NoCodeComesFromTwoKeys) {
  const LayoutKeysyms two_a_keys = with_two_a_keys();
  for (const LayoutKeysyms* keysyms : {&kUs, &kFr, &kDe, &kDvorak, &kRu, &two_a_keys}) {
    VirtualKeyTable table = build_virtual_key_table(*keysyms);
    std::map<std::uint32_t, int> first_key;
    for (int keycode = 0; keycode < 256; ++keycode) {
      // Zero marks an unassigned key and may repeat.
      if (table[keycode] == 0) continue;
      auto [at, fresh] = first_key.emplace(table[keycode], keycode);
      EXPECT_TRUE(fresh) << "code " << int(table[keycode]) << " from keys " << at->second << " and "
                         << keycode;
    }
    for (std::uint32_t letter = 'A'; letter <= 'Z'; ++letter)
      EXPECT_TRUE(first_key.contains(letter)) << char(letter);
  }
}

TEST(VirtualKeys, SystemKeysWhileAltIsDown) {
  // One maker runs through all the steps, so the Alt state carries from step to step.
  KeyMessageMaker maker;
  struct Step {
    std::uint32_t vk;
    bool pressed;
    std::uintptr_t message;
  };
  // While 164 or 165 is held, key messages are system ones until both Alts are released. For
  // example, M after Alt is pressed is kSysKeyDown. F10 (121) gives system messages even with no
  // Alt held. A release of 165 never seen pressed is still kSysKeyUp, and the M after it is
  // kKeyDown again.
  const Step steps[] = {
      {'M', true, kKeyDown},    {'M', false, kKeyUp},     {164, true, kSysKeyDown}, {'M', true, kSysKeyDown},
      {165, true, kSysKeyDown}, {164, false, kSysKeyUp},  {'M', false, kSysKeyUp},  {165, false, kSysKeyUp},
      {'M', true, kKeyDown},    {121, true, kSysKeyDown}, {121, false, kSysKeyUp},  {'M', false, kKeyUp},
      {165, false, kSysKeyUp},  // a release never seen pressed
      {'M', true, kKeyDown},
  };
  int index = 0;
  for (const Step& step : steps) {
    // The scan code and time are arbitrary; the checks only confirm that vk_code and scan_code
    // pass through unchanged.
    KeyMessage made = maker.make(step.vk, 42, step.pressed, 1000);
    EXPECT_EQ(made.message, step.message) << "step " << index;
    EXPECT_EQ(made.record.vk_code, step.vk);
    EXPECT_EQ(made.record.scan_code, 42u);
    // The up flag must be set exactly on releases.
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
  // Buttons 1 to 3 are left, middle and right, and 8 and 9 are extra buttons carrying 1 and 2 in
  // the high word. Buttons 4 and 5 are vertical wheel notches and 6 and 7 horizontal ones, with
  // plus or minus 120 in the high word. A wheel release, button 0 and buttons from 10 up give no
  // message.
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
    // ASSERT stops the case on a mismatch, so *c.message is never read when it is empty.
    ASSERT_EQ(made.has_value(), c.message.has_value()) << "button " << c.button;
    if (!made) continue;
    EXPECT_EQ(made->message, *c.message) << "button " << c.button;
    EXPECT_EQ(made->record.mouse_data, c.mouse_data) << "button " << c.button;
  }
}

}  // namespace
}  // namespace platform::x11
