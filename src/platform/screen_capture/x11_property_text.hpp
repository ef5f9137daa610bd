#pragma once
// The bytes of X window properties that other programs write (window names,
// WM_CLASS, the clipboard's text) read as text: parsing kept apart from the
// xcb requests that fetch them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::x11 {

// How a text property's bytes are encoded, from its type.
enum class PropertyEncoding {
  kLatin1,        // STRING
  kCompoundText,  // COMPOUND_TEXT
  kAsIs,          // UTF8_STRING, or a type of its own read as it is
};

// The text as UTF-8 when its encoding says so; bytes of kAsIs (and compound
// text that switches character sets) come back as they are, not yet checked.
std::string property_text(PropertyEncoding encoding, std::string_view bytes);

// WM_CLASS holds two NUL-terminated strings, instance then class: the class,
// else the instance, as UTF-8; nothing when both are empty.
std::optional<std::string> wm_class_name(std::string_view bytes);

// The first value of a CARDINAL property of format 32.
std::optional<std::uint32_t> first_cardinal(std::string_view bytes);

// The clipboard's text: STRING is Latin-1, any other form is read as UTF-8
// with what is not valid replaced.
std::string clipboard_text(bool latin1, std::string_view bytes);

}  // namespace platform::x11
