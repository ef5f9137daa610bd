#pragma once
// The requested PCM format in the sound server's terms.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <string>

#include "platform/audio/audio_platform.hpp"

namespace platform {

struct PulseFormat {
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// Signed 16-bit little-endian at the given rate, mono or stereo (front left,
// front right); the server converts whatever plays to it.
std::expected<PulseFormat, std::string> to_pulse_format(const PcmFormat& format);

// Record-stream buffering that asks for fragments of about `fragment` of sound.
pa_buffer_attr record_buffer_attributes(const pa_sample_spec& spec, std::chrono::milliseconds fragment);

}  // namespace platform
