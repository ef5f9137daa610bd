/*
 * Implements the four commands over the state's locked data. A start normalises its settings,
 * stops any previous worker, spawns a recording thread and waits up to state.start_timeout for the
 * set-up outcome. Only a successful start installs the worker and the settings. Read-chunk
 * refreshes the worker, takes one chunk under the buffer's own lock and encodes it after that lock
 * is released. Stop and status hand off to the state helpers.
 */
#include "native_system_audio/system_audio_commands.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/base64.hpp"
#include "native_system_audio/sentence.hpp"
#include "native_system_audio/setup_reply.hpp"
#include "native_system_audio/system_audio_capture.hpp"
#include "native_system_audio/system_audio_chunks.hpp"

namespace native_system_audio {
namespace {

constexpr const char* kExclusionNote =
    "Capture système Windows lancée. Le mix inclut le son du PC et exclut le rendu audio Telvanor/WebView2 "
    "de "
    "l’appel vocal quand il est détecté.";
constexpr const char* kNoExclusionNote = "Capture système Windows lancée sans exclusion de processus.";
constexpr const char* kStartTimeoutSentence =
    "Le backend audio natif Windows a dépassé le délai de démarrage.";
constexpr const char* kThreadStartError = "Impossible de lancer le thread audio système natif : {}";
constexpr const char* kStateLocked = "Le module audio natif est verrouillé.";
constexpr const char* kBufferLocked = "Le tampon audio natif est verrouillé.";

constexpr std::uint32_t kDefaultSampleRate = 44100;
constexpr std::uint32_t kMinSampleRate = 8000;
constexpr std::uint32_t kMaxSampleRate = 48000;
constexpr std::uint16_t kDefaultChannels = 2;

struct Settings {
  bool exclude;
  std::uint32_t sample_rate;
  std::uint16_t channels;
};

// Missing options get their defaults: exclusion on, 44100 Hz and 2 channels. Given values are
// clamped, so 96000 Hz becomes 48000, 3 channels become 2 and 0 channels become 1.
Settings settle(std::optional<bool> exclude, std::optional<std::uint32_t> sample_rate,
                std::optional<std::uint16_t> channels) {
  Settings settings{};
  settings.exclude = exclude.value_or(true);
  settings.sample_rate =
      sample_rate ? std::clamp(*sample_rate, kMinSampleRate, kMaxSampleRate) : kDefaultSampleRate;
  settings.channels = std::clamp<std::uint16_t>(channels.value_or(kDefaultChannels), 1, 2);
  return settings;
}

}  // namespace

std::expected<NativeSystemAudioStatus, std::string> native_system_audio_start_capture(
    NativeSystemAudioState& state, std::optional<bool> exclude_current_process,
    std::optional<std::uint32_t> sample_rate, std::optional<std::uint16_t> channels) {
  auto data = state.data.lock();
  if (data.poisoned()) return std::unexpected(std::string(kStateLocked));
  const Settings settings = settle(exclude_current_process, sample_rate, channels);

  // The old thread is stopped and joined before a new one starts, so the state holds at most one
  // worker.
  stop_system_audio_worker(*data);

  auto shared = std::make_shared<SystemAudioShared>();
  auto [sender, receiver] = make_setup_reply_channel();
  // Held by a shared pointer because the thread body must be copyable; the thread takes it over.
  auto bundle = std::make_shared<SystemAudioThreadBundle>(SystemAudioThreadBundle{
      std::move(sender), shared, state.platform, settings.sample_rate, settings.channels, settings.exclude});
  auto thread = base::spawn_thread(kSystemAudioThreadName, 0,
                                   [bundle]() { system_audio_thread_entry(std::move(*bundle)); });
  // On a spawn failure the bundle, with its sender, is dropped; the data is left with no worker
  // and its note unchanged.
  if (!thread) return std::unexpected(fill_sentence(kThreadStartError, {thread.error()}));

  // This wait holds the state lock, so every other command blocks until set-up ends or the
  // time-out passes.
  std::optional<SetupOutcome> outcome = receiver.wait_for(state.start_timeout);
  if (!outcome) {
    // The thread finishes its set-up, then sees the flag before recording anything.
    shared->stop.store(true);
    (void)thread->join();
    // active is already false from the stop above; only the note records the time-out.
    data->note = kStartTimeoutSentence;
    return std::unexpected(std::string(kStartTimeoutSentence));
  }
  // Set-up failed: the thread has sent its sentence and is returning, so this join only waits for
  // it to finish.
  if (!*outcome) {
    (void)thread->join();
    data->note = outcome->error();
    return std::unexpected(outcome->error());
  }

  // The thread is kept here and joined later by a stop or by a refresh that finds it no longer
  // running.
  data->worker = SystemAudioWorker{shared, std::move(*thread)};
  data->active = true;
  data->exclude_current_process = settings.exclude;
  data->sample_rate = settings.sample_rate;
  data->channels = settings.channels;
  data->note = settings.exclude ? kExclusionNote : kNoExclusionNote;
  return build_system_audio_status(*data);
}

std::expected<void, std::string> native_system_audio_stop_capture(NativeSystemAudioState& state) {
  auto data = state.data.lock();
  if (data.poisoned()) return std::unexpected(std::string(kStateLocked));
  stop_system_audio_worker(*data);
  data->note = kDefaultNote;
  return {};
}

std::expected<NativeSystemAudioStatus, std::string> native_system_audio_status(
    NativeSystemAudioState& state) {
  auto data = state.data.lock();
  if (data.poisoned()) return std::unexpected(std::string(kStateLocked));
  return build_system_audio_status(*data);
}

std::expected<std::optional<NativeSystemAudioChunk>, std::string> native_system_audio_read_chunk(
    NativeSystemAudioState& state) {
  auto data = state.data.lock();
  if (data.poisoned()) return std::unexpected(std::string(kStateLocked));
  refresh_system_audio_worker(*data);
  // A recording that has ended is joined and dropped by the refresh, so it reads as null and its
  // error ends up in the note.
  if (!data->worker) return std::optional<NativeSystemAudioChunk>();

  std::vector<std::uint8_t> bytes;
  {
    auto buffer = data->worker->shared->buffer.lock();
    if (buffer.poisoned()) return std::unexpected(std::string(kBufferLocked));
    take_system_audio_chunk(*buffer, data->sample_rate, data->channels, bytes);
  }
  if (bytes.empty()) return std::optional<NativeSystemAudioChunk>();

  // Encoded after the buffer is unlocked, so the recording thread is not held up.
  NativeSystemAudioChunk chunk;
  // The counter rises by one per chunk handed out, and neither start nor stop resets it.
  chunk.sequence = ++data->chunk_sequence;
  chunk.sample_rate = data->sample_rate;
  chunk.channels = data->channels;
  // Example: 7056 bytes of stereo give 7056 / 4 = 1764 frames.
  chunk.frame_count = static_cast<std::uint32_t>(bytes.size() / (std::size_t{data->channels} * 2));
  base::base64_encode_into(bytes, chunk.pcm_base64);
  return chunk;
}

}  // namespace native_system_audio
