#pragma once
// The audio platform on a PulseAudio sound server (pipewire-pulse serves it
// too), with the process table from /proc. Where the server is PipeWire, the
// mix without a process tree is made in PipeWire's own graph.

#include <memory>

#include "platform/audio/audio_platform.hpp"

namespace platform {

std::shared_ptr<AudioPlatform> make_pulse_audio_platform();

}  // namespace platform
