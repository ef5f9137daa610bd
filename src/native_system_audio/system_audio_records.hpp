/*
 * Declares the status and chunk replies and turns each into an ordered JSON object, with camelCase
 * keys in field order.
 */
#pragma once
// The two answers of the system-audio commands and their JSON forms.

#include <cstdint>
#include <string>

#include "framework/json/json.hpp"

namespace native_system_audio {

inline constexpr const char* kSystemAudioBackend = "windows-wasapi-process-loopback";

struct NativeSystemAudioStatus {
  bool active = false;
  // build_system_audio_status never sets this, so it keeps its true default.
  bool supported = true;
  std::string backend = kSystemAudioBackend;
  bool exclude_current_process = true;
  // These defaults are overwritten by build_system_audio_status from the state data.
  std::uint32_t sample_rate = 44100;
  std::uint16_t channels = 2;
  std::string note;
};

struct NativeSystemAudioChunk {
  // Taken from the state's counter, which grows by one for each chunk handed out.
  std::uint64_t sequence = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t frame_count = 0;
  // Interleaved 16-bit PCM of frame_count × channels × 2 bytes, before base64.
  std::string pcm_base64;
};

inline fw::OrderedJson to_json(const NativeSystemAudioStatus& status) {
  fw::OrderedJson json = fw::OrderedJson::object();
  json["active"] = status.active;
  json["supported"] = status.supported;
  json["backend"] = status.backend;
  json["excludeCurrentProcess"] = status.exclude_current_process;
  json["sampleRate"] = status.sample_rate;
  json["channels"] = status.channels;
  json["note"] = status.note;
  return json;
}

inline fw::OrderedJson to_json(const NativeSystemAudioChunk& chunk) {
  fw::OrderedJson json = fw::OrderedJson::object();
  json["sequence"] = chunk.sequence;
  json["sampleRate"] = chunk.sample_rate;
  json["channels"] = chunk.channels;
  json["frameCount"] = chunk.frame_count;
  json["pcmBase64"] = chunk.pcm_base64;
  return json;
}

}  // namespace native_system_audio
