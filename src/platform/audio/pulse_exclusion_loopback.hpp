#pragma once
// The mix of everything that plays except one process tree: every other
// playback stream is recorded through its own monitor stream, and the streams
// are mixed with saturation on a steady clock. Streams are followed as they
// come and go.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/audio/audio_platform.hpp"
#include "platform/audio/pulse_connection.hpp"

namespace platform {

std::expected<std::unique_ptr<LoopbackClient>, std::string> open_pulse_exclusion_loopback(
    PulseConnection& connection, std::uint32_t excluded_tree);

}  // namespace platform
