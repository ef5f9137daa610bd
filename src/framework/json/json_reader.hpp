#pragma once
// JSON text from outside read into a value: the same value, or the same
// refusal, as nlohmann's own reader gives, in a small part of its time (the
// page's calls and their arguments can be large).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json/json.hpp"

namespace fw {

// As Json::parse(text, nullptr, false): a discarded value when the text is
// not JSON.
Json read_json(std::string_view text);

// The text decoded as every text from outside is: each invalid UTF-8
// sequence, and each escape of a lone surrogate ("\ud800" without its other
// half), read as U+FFFD, which JSON readers otherwise refuse. Nothing when the
// text needs no change.
std::optional<std::string> replace_unreadable_characters(std::string_view text);

// True when arrays and objects in `text` nest more than `limit` levels deep
// (a top-level object is one level). Only brackets outside strings count;
// the text need not be valid JSON.
bool nested_deeper_than(std::string_view text, std::size_t limit);

}  // namespace fw
