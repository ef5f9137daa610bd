#pragma once
// Quoting text into script that a backend evaluates in a page.

#include <optional>
#include <string>
#include <string_view>

namespace fw {

// A JavaScript string literal (double quotes) whose value is `text`; safe to
// splice into script whatever `text` holds.
std::string js_string_literal(std::string_view text);

// `json` as a script expression of the same value, so that the page gets the
// value without parsing text again: JSON text is a valid expression once
// U+2028 and U+2029 are escaped. Nothing when that would not hold: text that
// is not exactly one JSON value in valid UTF-8, or an object key "__proto__",
// which an object literal takes as the prototype instead of a property.
std::optional<std::string> json_script_expression(std::string_view json);

// Whether `json` is exactly one JSON value, as Json::accept says, mostly
// without building anything.
bool is_json_text(std::string_view json);

// Scripts are written for the embedded pages' origin, as the literal
// "app://localhost"; a development build's pages come from another. Returns
// `script` with the first such literal naming `page_origin` instead.
std::string with_page_origin(std::string script, std::string_view page_origin);

// `script` with the first string literal "`placeholder`" (double quotes) made
// a literal of `value` instead.
std::string with_string_literal(std::string script, std::string_view placeholder, std::string_view value);

}  // namespace fw
