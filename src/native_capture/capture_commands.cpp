/*
 * Runs the capture commands on the shared state. Each takes the state's session mutex and fails
 * with the lock error when the mutex is poisoned. Starting stops any current session, tries the
 * continuous engine, and falls back to the screenshot engine. Reading copies the newest frame and
 * base64-encodes its bytes. The to_json overloads turn the answer records into ordered JSON, with
 * null for absent texts.
 */
#include "native_capture/capture_commands.hpp"

#include <limits>
#include <span>
#include <utility>

#include "base/base64.hpp"

namespace native_capture {
namespace {

std::unexpected<std::string> lock_error() {
  return std::unexpected(std::string(kCaptureLockError));
}

// An absent text becomes JSON null, so the key is present in every status object.
fw::OrderedJson optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

// The state starts without a session; the services are moved in and used by every later start.
std::shared_ptr<NativeCaptureState> make_native_capture_state(CaptureServices services) {
  return std::make_shared<NativeCaptureState>(std::move(services));
}

std::expected<NativeCaptureStatus, std::string> native_capture_start_session(
    NativeCaptureState& state, std::string source_id, std::optional<std::uint32_t> max_width,
    std::optional<std::uint32_t> fps) {
  auto guard = state.session().lock();
  if (guard.poisoned()) return lock_error();
  const std::uint32_t width = clamp_max_width(max_width);
  const std::uint32_t rate = clamp_fps(fps);
  // The old session is stopped and its threads joined while the lock is held, so the new one
  // starts only after the previous one has ended and no command ever sees both.
  stop_capture_session(*guard);

  auto session = start_graphics_capture(state.services(), source_id, rate, width);
  // The screenshot engine always yields a session, so a start always ends with an active status,
  // even when no frame will ever arrive.
  if (!session) session = start_screenshot_capture(state.services(), source_id, rate, width);
  *guard = std::move(session);
  return session_status(*guard);
}

std::expected<std::optional<NativeCaptureFrame>, std::string> native_capture_read_frame(
    NativeCaptureState& state) {
  auto guard = state.session().lock();
  if (guard.poisoned()) return lock_error();
  // No session, or a session without a slot, is an empty answer rather than an error.
  if (!*guard || !(*guard)->slot) return std::optional<NativeCaptureFrame>();
  // The record is copied under the slot's lock; the bytes are shared and
  // encoded after it is released.
  auto frame = (*guard)->slot->read();
  if (!frame) return std::optional<NativeCaptureFrame>();

  NativeCaptureFrame answer;
  answer.sequence = frame->sequence;
  answer.width = frame->width;
  answer.height = frame->height;
  answer.captured_at_unix_ms = frame->captured_at;
  answer.mime_type = frame->content_type;
  // Without bytes, the base64 text stays empty while byte_length is still copied from the record.
  if (frame->bytes) base::base64_encode_into(std::span(*frame->bytes), answer.data_base64);
  answer.byte_length = frame->byte_length;
  answer.capture_fps = frame->capture_fps;
  return std::optional<NativeCaptureFrame>(std::move(answer));
}

std::expected<NativeCaptureStatus, std::string> native_capture_status(NativeCaptureState& state) {
  auto guard = state.session().lock();
  if (guard.poisoned()) return lock_error();
  return session_status(*guard);
}

std::expected<void, std::string> native_capture_stop_session(NativeCaptureState& state) {
  auto guard = state.session().lock();
  if (guard.poisoned()) return lock_error();
  stop_capture_session(*guard);
  return {};
}

fw::OrderedJson to_json(const NativeCaptureStatus& status) {
  fw::OrderedJson json = fw::OrderedJson::object();
  json["active"] = status.active;
  json["sourceId"] = optional_text(status.source_id);
  json["fps"] = status.fps;
  json["maxWidth"] = status.max_width;
  json["engine"] = optional_text(status.engine);
  json["frameUrl"] = optional_text(status.frame_url);
  return json;
}

fw::OrderedJson to_json(const NativeCaptureFrame& frame) {
  // Wall-clock milliseconds stay far below 2^64 for the foreseeable future;
  // JSON numbers here are 64-bit at most.
  constexpr u128 kLargest = std::numeric_limits<std::uint64_t>::max();
  fw::OrderedJson json = fw::OrderedJson::object();
  json["sequence"] = frame.sequence;
  json["width"] = frame.width;
  json["height"] = frame.height;
  json["capturedAtUnixMs"] = static_cast<std::uint64_t>(std::min(frame.captured_at_unix_ms, kLargest));
  json["mimeType"] = frame.mime_type;
  json["dataBase64"] = frame.data_base64;
  json["byteLength"] = frame.byte_length;
  json["captureFps"] = frame.capture_fps;
  return json;
}

}  // namespace native_capture
