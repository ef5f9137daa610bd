#pragma once
// Fills the "{}" places of a fixed French sentence, in order.

#include <initializer_list>
#include <string>
#include <string_view>

namespace native_system_audio {

std::string fill_sentence(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace native_system_audio
