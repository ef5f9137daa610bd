/*
 * Converts the requested PCM format to libpulse's sample spec and channel map, and sizes
 * record-stream fragments in bytes.
 */
#include "platform/audio/pulse_format.hpp"

namespace platform {

std::expected<PulseFormat, std::string> to_pulse_format(const PcmFormat& format) {
  PulseFormat out;
  out.spec.format = PA_SAMPLE_S16LE;
  out.spec.rate = format.sample_rate;
  out.spec.channels = static_cast<std::uint8_t>(format.channels);
  // Channels are checked before the narrowing cast is relied on; pa_sample_spec_valid also rejects
  // a rate outside what libpulse accepts.
  if (format.channels < 1 || format.channels > 2 || pa_sample_spec_valid(&out.spec) == 0) {
    return std::unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
  }
  if (format.channels == 1) {
    pa_channel_map_init_mono(&out.map);
  } else {
    pa_channel_map_init_stereo(&out.map);
  }
  return out;
}

pa_buffer_attr record_buffer_attributes(const pa_sample_spec& spec, std::chrono::milliseconds fragment) {
  pa_buffer_attr attributes;
  // Minus one leaves each of these to the server's default.
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  // For 48000 Hz stereo S16 and 10 ms, this gives 480 frames of 4 bytes, so 1920 bytes.
  attributes.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(fragment.count()) * PA_USEC_PER_MSEC, &spec));
  return attributes;
}

}  // namespace platform
