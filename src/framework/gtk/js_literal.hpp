#pragma once
// Quoting text into script that the backend evaluates in a page.

#include <string>
#include <string_view>

namespace fw::gtk {

// A JavaScript string literal (double quotes) whose value is `text`; safe to
// splice into script whatever `text` holds.
std::string js_string_literal(std::string_view text);

}  // namespace fw::gtk
