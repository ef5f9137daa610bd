// Time from the start of a recording to the first chunk that carries another
// program's tone, in both modes, beside a bare recording of the default
// output's monitor (libpulse's simple API, 10 ms fragments) measured in the
// same run. The tone player queues either as desktop programs do (40 ms) or
// as paplay does by default (2 s), which leaves the PulseAudio daemon's null
// sink rendering in long blocks. Runs on the PulseAudio daemon and on
// PipeWire, each a private server that the benchmark starts itself, and on the
// daemon with a null sink that takes no rewinds: the test sink holds a new
// recording's sound back for as long as it could still rewind it (up to its
// 2 s block) and, unlike a sound card's sink, does not rewind when a
// recording asks for a shorter latency.

#include <benchmark/benchmark.h>
#include <pulse/sample.h>
#include <pulse/simple.h>
#include <pulse/timeval.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "native_system_audio/system_audio_commands.hpp"
#include "platform/audio/pulse_audio_platform.hpp"
#include "pulse_test_server.hpp"
#include "test_sound_server.hpp"

namespace {

using namespace std::chrono_literals;
using system_audio_test::SoundServerKind;
using system_audio_test::TestSoundServer;
using system_audio_test::TonePlayer;

constexpr auto kGiveUp = 4s;
constexpr int kSoundPeak = 820;  // 0.025 of full scale; the tone plays at 0.25

enum class Recorder { kBareMonitor, kWholeMix, kWithoutOurTree };
enum class Server { kPulseaudio, kPipewire, kPulseaudioWithoutRewinds };

// The daemon's test sink replaced by one of the same name that takes no rewinds.
bool replace_sink_without_rewinds() {
  using system_audio_test::PulseTestServer;
  return system_audio_test::pactl({"unload-module", "module-null-sink"}) == 0 &&
         system_audio_test::pactl({"load-module", "module-null-sink",
                                   std::string("sink_name=") + PulseTestServer::kSinkName, "rate=48000",
                                   "channels=2", "norewinds=1"}) == 0 &&
         system_audio_test::pactl({"set-default-sink", PulseTestServer::kSinkName}) == 0;
}

struct Environment {
  std::unique_ptr<TestSoundServer> server;
  std::optional<TonePlayer> player;
  std::optional<int> buffer_ms;
  std::string why;
};

// One server and one player at a time, replaced when another is asked for.
Environment& environment(Server kind, std::optional<int> buffer_ms) {
  static std::unique_ptr<Environment> shared;
  static std::optional<Server> running;
  if (running != kind) {
    shared.reset();
    shared = std::make_unique<Environment>();
    shared->server = TestSoundServer::start(
        kind == Server::kPipewire ? SoundServerKind::kPipewire : SoundServerKind::kPulseaudio, shared->why);
    if (shared->server && kind == Server::kPulseaudioWithoutRewinds && !replace_sink_without_rewinds()) {
      shared->server.reset();
      shared->why = "the sink without rewinds could not be made";
    }
    if (shared->server) system_audio_test::write_tone_wav(shared->server->folder() / "tone.wav", 1000, 600);
    running = kind;
  }
  if (shared->server && (!shared->player || shared->buffer_ms != buffer_ms)) {
    shared->player.reset();
    std::optional<std::chrono::milliseconds> buffer;
    if (buffer_ms) buffer = std::chrono::milliseconds(*buffer_ms);
    if (auto player = TonePlayer::play(shared->server->folder() / "tone.wav", true,
                                       system_audio_test::PulseTestServer::kSinkName, buffer)) {
      shared->player.emplace(std::move(*player));
    }
    shared->buffer_ms = buffer_ms;
    std::this_thread::sleep_for(3s);  // past the sink's first long block: the tone is heard
  }
  return *shared;
}

bool has_sound(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    if (std::abs(sample) > kSoundPeak) return true;
  }
  return false;
}

// Seconds to the first sound, or nothing when none came in time.
std::optional<double> first_sound_bare() {
  const auto began = std::chrono::steady_clock::now();
  pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec))};
  int error = 0;
  // By its own name: the PulseAudio daemon knows no "@DEFAULT_SINK@.monitor" (only PipeWire does).
  const std::string monitor = std::string(system_audio_test::PulseTestServer::kSinkName) + ".monitor";
  pa_simple* stream = pa_simple_new(nullptr, "first-sound baseline", PA_STREAM_RECORD, monitor.c_str(),
                                    "baseline", &spec, nullptr, &attributes, &error);
  if (stream == nullptr) return std::nullopt;
  std::vector<std::uint8_t> block(480);
  std::optional<double> found;
  while (std::chrono::steady_clock::now() - began < kGiveUp) {
    if (pa_simple_read(stream, block.data(), block.size(), &error) < 0) break;
    if (has_sound(block.data(), block.size())) {
      found = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      break;
    }
  }
  pa_simple_free(stream);
  return found;
}

std::optional<double> first_sound_ours(bool exclude) {
  auto state = native_system_audio::make_native_system_audio_state(platform::make_pulse_audio_platform());
  const auto began = std::chrono::steady_clock::now();
  if (!native_system_audio::native_system_audio_start_capture(*state, exclude, 48000, 2)) return std::nullopt;
  std::optional<double> found;
  while (!found && std::chrono::steady_clock::now() - began < kGiveUp) {
    auto chunk = native_system_audio::native_system_audio_read_chunk(*state);
    if (chunk && *chunk) {
      auto bytes = base::base64_decode((*chunk)->pcm_base64);
      if (bytes && has_sound(bytes->data(), bytes->size())) {
        found = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      }
    }
    std::this_thread::sleep_for(12ms);  // the web interface's poll
  }
  (void)native_system_audio::native_system_audio_stop_capture(*state);
  return found;
}

// Arguments: server (0 PulseAudio daemon, 1 PipeWire, 2 the daemon with a sink
// that takes no rewinds), player buffer in ms (0: paplay's default), recorder.
void BM_FirstSound(benchmark::State& state) {
  const auto kind = static_cast<Server>(state.range(0));
  const std::optional<int> buffer =
      state.range(1) == 0 ? std::nullopt : std::optional<int>(static_cast<int>(state.range(1)));
  const auto recorder = static_cast<Recorder>(state.range(2));
  Environment& env = environment(kind, buffer);
  if (!env.server || !env.player) {
    state.SkipWithError(env.why.empty() ? "no tone player" : env.why.c_str());
    return;
  }
  int missed = 0;
  for (auto _ : state) {
    std::optional<double> seconds = recorder == Recorder::kBareMonitor
                                        ? first_sound_bare()
                                        : first_sound_ours(recorder == Recorder::kWithoutOurTree);
    if (!seconds) ++missed;
    state.SetIterationTime(seconds.value_or(std::chrono::duration<double>(kGiveUp).count()));
    std::this_thread::sleep_for(300ms);
  }
  state.counters["missed"] = missed;
  const char* server = kind == Server::kPulseaudio ? "PulseAudio"
                       : kind == Server::kPipewire ? "PipeWire"
                                                   : "PulseAudio, sink without rewinds";
  state.SetLabel(std::string(server) + ", player queue " +
                 (buffer ? std::to_string(*buffer) + " ms" : "2 s") + ", " +
                 (recorder == Recorder::kBareMonitor ? "bare monitor (baseline)"
                  : recorder == Recorder::kWholeMix  ? "whole mix"
                                                     : "without our tree"));
}

BENCHMARK(BM_FirstSound)
    ->ArgsProduct({{0, 1, 2}, {40, 0}, {0, 1, 2}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
