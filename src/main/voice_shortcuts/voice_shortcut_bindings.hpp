#pragma once
// Whether a binding string ("keyboard:KeyM", "mouse:3") names a key's
// virtual-key code or a mouse button. The key names are the web platform's
// key codes; the mapping to virtual keys is fixed and ignores the layout.

#include <cstdint>
#include <optional>
#include <string>

namespace telvanor {

bool matches_keyboard_binding(const std::optional<std::string>& binding, std::uint32_t vk_code);
bool matches_mouse_binding(const std::optional<std::string>& binding, std::uint8_t button);

}  // namespace telvanor
