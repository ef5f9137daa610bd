#pragma once
// The whole mix of the default output: a record stream on its sink's monitor.

#include <expected>
#include <memory>
#include <string>

#include "platform/audio/audio_platform.hpp"
#include "platform/audio/pulse_connection.hpp"

namespace platform {

std::expected<std::unique_ptr<LoopbackClient>, std::string> open_pulse_output_loopback(
    PulseConnection& connection);

}  // namespace platform
