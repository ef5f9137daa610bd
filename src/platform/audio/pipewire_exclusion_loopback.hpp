#pragma once
// The mix of everything that plays except one process tree, on a PipeWire
// server: a passive sink of ours is linked from the output ports of every
// other application stream, in the server's own graph, and its monitor is
// recorded. The server mixes the streams in its cycle, so nothing is re-timed;
// streams that carry a sink (filters, virtual sinks, loopbacks from a
// monitor) are not linked, the streams that feed them are. The level follows
// the default device's monitor, which is the whole mix.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/audio/audio_platform.hpp"

namespace platform {

std::expected<std::unique_ptr<LoopbackClient>, std::string> open_pipewire_exclusion_loopback(
    std::uint32_t excluded_tree);

}  // namespace platform
