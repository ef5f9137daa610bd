#pragma once
// Quoting text into script that the backend evaluates in a page.

#include <string>
#include <string_view>

namespace fw {

// A JavaScript string literal (double quotes) whose value is `text`; safe to
// splice into script whatever `text` holds.
std::string js_string_literal(std::string_view text);

// Scripts are written for the embedded pages' origin, as the literal
// "app://localhost"; a development build's pages come from another. Returns
// `script` with the first such literal naming `page_origin` instead.
std::string with_page_origin(std::string script, std::string_view page_origin);

}  // namespace fw
