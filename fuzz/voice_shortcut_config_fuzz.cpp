// Voice shortcut configurations as the page sends them, and every binding in
// them matched against keys and buttons.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json/json.hpp"
#include "main/voice_shortcuts/voice_shortcut_bindings.hpp"
#include "main/voice_shortcuts/voice_shortcut_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Raw text as one binding, then the whole input as a configuration.
  std::optional<std::string> binding{std::string(text)};
  for (std::uint32_t vk : {0u, 16u, 48u, 65u, 77u, 103u, 124u, 164u, 255u}) {
    (void)telvanor::matches_keyboard_binding(binding, vk);
  }
  for (std::uint8_t button = 0; button < 6; ++button) (void)telvanor::matches_mouse_binding(binding, button);
  fw::Json value = fw::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  (void)telvanor::read_global_voice_shortcut_config(value);
  return 0;
}
