#pragma once
// Keyboard accelerators as pages write them ("CmdOrCtrl+Shift+Q"), parsed into
// modifiers and one key name.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/backend.hpp"

namespace fw {

struct Accelerator {
  enum Modifier : std::uint8_t { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };
  std::uint8_t modifiers = 0;
  // "A"…"Z", "0"…"9", "F1"…"F24", a named key ("Space", "Enter", "Tab",
  // "Escape", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
  // "PageDown", "Up", "Down", "Left", "Right") or one punctuation character.
  std::string key;
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifiers and the key are joined by '+'; case does not matter. "CmdOrCtrl"
// and "CommandOrControl" mean Ctrl here, "Cmd", "Command", "Meta" and "Super" the
// logo key, "Option" Alt.
OpResult<Accelerator> parse_accelerator(std::string_view text);

}  // namespace fw
