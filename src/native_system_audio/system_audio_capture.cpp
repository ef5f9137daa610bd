/*
 * Runs one recording on its own thread. run_system_audio_capture opens thread audio and picks
 * either a process-excluding loopback or the default-output loopback. It initialises that client
 * to the requested PCM format, fetches its event and capture client, and starts it. A failing step
 * stores its French sentence and sends it as the set-up outcome. After success it sets running and
 * sends success, then CaptureLoop moves packets into the shared buffer, trimming the oldest bytes
 * beyond the cap.
 */
#include "native_system_audio/system_audio_capture.hpp"

#include <utility>
#include <vector>

#include "native_system_audio/loopback_target.hpp"
#include "native_system_audio/sentence.hpp"

namespace native_system_audio {
namespace {

constexpr const char* kThreadSetupError = "Initialisation COM audio impossible : {}";
constexpr const char* kProcessLoopbackError =
    "Création du client loopback applicatif impossible pour le processus {} : {}";
constexpr const char* kOutputLoopbackError = "Création du client loopback système impossible : {}";
constexpr const char* kInitializeError = "Initialisation du client loopback impossible : {}";
constexpr const char* kEventError = "Impossible de récupérer l'événement WASAPI : {}";
constexpr const char* kCaptureClientError = "Impossible de récupérer le client de capture audio : {}";
constexpr const char* kStartError = "Impossible de démarrer la capture audio système : {}";
constexpr const char* kPacketSizeError = "Lecture de la taille du prochain paquet audio impossible : {}";
constexpr const char* kPacketReadError = "Lecture des paquets audio système impossible : {}";

constexpr std::size_t kSecondsKept = 4;

// Clears running however the thread leaves recording, an exception included,
// so that a reaper never takes a dead thread for a recording one.
class RunningFlag {
 public:
  explicit RunningFlag(std::atomic<bool>& running) : running_(running) {}
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
  ~RunningFlag() { running_.store(false); }

 private:
  std::atomic<bool>& running_;
};

class CaptureLoop {
 public:
  CaptureLoop(SystemAudioShared& shared, platform::AudioCaptureClient& capture,
              platform::AudioReadyEvent& ready, platform::PcmFormat format)
      : shared_(shared),
        capture_(capture),
        ready_(ready),
        block_align_(format.block_align()),
        cap_(system_audio_buffer_cap(format.sample_rate, format.channels)) {}

  // Runs until the stop flag is seen, or until a read fails (its sentence stored).
  void run() {
    // Stop is checked before and after each packet, and every wait is bounded by kCaptureWait, so
    // a stop request is seen even while no sound arrives.
    while (!shared_.stop.load()) {
      if (!read_one_packet()) return;
      if (shared_.stop.load()) return;
      ready_.wait_for(kCaptureWait);
    }
  }

 private:
  bool read_one_packet() {
    auto frames = capture_.next_packet_frames();
    if (!frames) return fail(fill_sentence(kPacketSizeError, {frames.error()}));
    // No packet waiting is not an error; the loop goes back to waiting.
    if (*frames == 0) return true;
    auto packet = capture_.read_packet();
    if (!packet) return fail(fill_sentence(kPacketReadError, {packet.error()}));
    // Example: 480 frames with a block_align of 4 (16-bit stereo) give 1920 bytes.
    const std::size_t bytes = std::size_t{packet->frames} * block_align_;
    staging_.clear();
    staging_.reserve(bytes);
    // With no data pointer nothing is copied, but the frames are still released below.
    if (bytes != 0 && packet->data != nullptr)
      staging_.insert(staging_.end(), packet->data, packet->data + bytes);
    auto released = capture_.release_packet(packet->frames);
    if (!released) return fail(fill_sentence(kPacketReadError, {released.error()}));
    hand_over();
    return true;
  }

  void hand_over() {
    auto buffer = shared_.buffer.lock();
    // Nobody can take sound out of a poisoned buffer: drop it rather than keep it.
    if (buffer.poisoned()) {
      staging_.clear();
      return;
    }
    buffer->insert(buffer->end(), staging_.begin(), staging_.end());
    staging_.clear();
    // Example at 44100 Hz stereo: the cap is 44100·2·2·4 = 705600 bytes, so a buffer that grows to
    // 706000 loses its oldest 400 bytes.
    if (buffer->size() > cap_) buffer->erase(buffer->begin(), buffer->begin() + (buffer->size() - cap_));
  }

  bool fail(std::string sentence) {
    store_system_audio_error(shared_, std::move(sentence));
    return false;
  }

  SystemAudioShared& shared_;
  platform::AudioCaptureClient& capture_;
  platform::AudioReadyEvent& ready_;
  std::size_t block_align_;
  std::size_t cap_;
  std::vector<std::uint8_t> staging_;
};

// Shorthand for the many sentences that have a single place.
std::string fill(const char* pattern, std::string_view error) {
  return fill_sentence(pattern, {error});
}

}  // namespace

std::size_t system_audio_buffer_cap(std::uint32_t sample_rate, std::uint16_t channels) {
  return std::size_t{sample_rate} * channels * 2 * kSecondsKept;
}

std::string format_audio_start_error(std::string_view error) {
  return fill(kStartError, error);
}

void run_system_audio_capture(SystemAudioShared& shared, SetupReplySender reply,
                              platform::AudioPlatform& platform, bool exclude, std::uint32_t sample_rate,
                              std::uint16_t channels) {
  RunningFlag running(shared.running);
  // Stores the sentence for later status reads and also sends it as the set-up outcome; the send
  // is refused once the receiver is gone.
  auto fail = [&](std::string sentence) {
    store_system_audio_error(shared, sentence);
    reply.send(std::unexpected(std::move(sentence)));
  };

  auto audio = platform.open_thread_audio();
  if (!audio) return fail(fill(kThreadSetupError, audio.error()));
  const platform::PcmFormat format{sample_rate, channels};

  std::unique_ptr<platform::LoopbackClient> client;
  if (exclude) {
    // The excluded tree is the best-scoring active playback process, or this process when none
    // scores.
    std::uint32_t target = choose_loopback_target(**audio, platform.processes());
    auto opened = (*audio)->open_process_loopback_excluding(target);
    if (!opened) {
      // This sentence has two places: the target id first, then the platform error.
      return fail(fill_sentence(kProcessLoopbackError, {std::to_string(target), opened.error()}));
    }
    client = std::move(*opened);
  } else {
    auto opened = (*audio)->open_default_output_loopback();
    if (!opened) return fail(fill(kOutputLoopbackError, opened.error()));
    client = std::move(*opened);
  }

  if (auto initialized = client->initialize(format); !initialized) {
    return fail(fill(kInitializeError, initialized.error()));
  }
  auto ready = client->ready_event();
  if (!ready) return fail(fill(kEventError, ready.error()));
  auto capture = client->capture_client();
  if (!capture) return fail(fill(kCaptureClientError, capture.error()));
  if (auto started = client->start(); !started) return fail(format_audio_start_error(started.error()));

  // running is set before success is sent, so the start command finds the worker running when it
  // next refreshes.
  shared.running.store(true);
  reply.send({});

  // A failed read leaves its sentence in last_error, and refresh_system_audio_worker later copies
  // it into the note.
  CaptureLoop(shared, **capture, **ready, format).run();

  (void)client->stop();  // the stream is released just after; a failed stop changes nothing
  shared.running.store(false);
}

void system_audio_thread_entry(SystemAudioThreadBundle bundle) {
  // The bundle's shared pointers keep the shared state and the platform alive for the whole run.
  run_system_audio_capture(*bundle.shared, std::move(bundle.reply), *bundle.platform, bundle.exclude,
                           bundle.sample_rate, bundle.channels);
}

}  // namespace native_system_audio
