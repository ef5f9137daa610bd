#pragma once
// Quoting text into script that the backend evaluates in a page.

#include <optional>
#include <string>
#include <string_view>

namespace fw::gtk {

// A JavaScript string literal (double quotes) whose value is `text`; safe to
// splice into script whatever `text` holds.
std::string js_string_literal(std::string_view text);

// `json` as a script expression of the same value, so that the page gets the
// value without parsing text again: JSON text is a valid expression once
// U+2028 and U+2029 are escaped. Nothing when that would not hold: text that
// is not exactly one JSON value in valid UTF-8, or an object key "__proto__",
// which an object literal takes as the prototype instead of a property.
std::optional<std::string> json_script_expression(std::string_view json);

}  // namespace fw::gtk
