#pragma once
// The four capture commands that the dispatcher runs, their answer records and
// the construction of the process's capture state.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "framework/json/json.hpp"
#include "native_capture/capture_session.hpp"

namespace native_capture {

inline constexpr const char* kCaptureLockError = "Le module de capture native est verrouillé.";

struct NativeCaptureFrame {
  std::uint64_t sequence = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  u128 captured_at_unix_ms = 0;
  std::string mime_type;
  std::string data_base64;
  std::uint64_t byte_length = 0;
  std::uint32_t capture_fps = 0;
};

// The state the dispatcher registers, empty (no session).
std::shared_ptr<NativeCaptureState> make_native_capture_state(CaptureServices services);

std::expected<NativeCaptureStatus, std::string> native_capture_start_session(
    NativeCaptureState& state, std::string source_id, std::optional<std::uint32_t> max_width,
    std::optional<std::uint32_t> fps);
// The newest frame in base64; nothing without a session or before its first frame.
std::expected<std::optional<NativeCaptureFrame>, std::string> native_capture_read_frame(
    NativeCaptureState& state);
std::expected<NativeCaptureStatus, std::string> native_capture_status(NativeCaptureState& state);
std::expected<void, std::string> native_capture_stop_session(NativeCaptureState& state);

// Keys: active, sourceId, fps, maxWidth, engine, frameUrl.
fw::OrderedJson to_json(const NativeCaptureStatus& status);
// Keys: sequence, width, height, capturedAtUnixMs, mimeType, dataBase64, byteLength, captureFps.
fw::OrderedJson to_json(const NativeCaptureFrame& frame);

}  // namespace native_capture
