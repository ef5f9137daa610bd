// CPU used while a tone plays: the recording thread (and the sound server
// client's event thread) with the whole mix and with the exclusion mix, beside
// an idle baseline of the same length with nothing recording. Chunks are
// polled every 12 ms as the web interface does. Needs pulseaudio and paplay;
// the benchmark starts its own private server.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "native_system_audio/system_audio_commands.hpp"
#include "platform/audio/pulse_audio_platform.hpp"
#include "pulse_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using system_audio_test::PulseTestServer;
using system_audio_test::TonePlayer;

constexpr auto kMeasured = 3s;

struct Environment {
  std::optional<PulseTestServer> server;
  std::optional<TonePlayer> player;
  std::string why;
};

Environment make_environment() {
  Environment made;
  if (auto server = PulseTestServer::start(made.why)) made.server.emplace(std::move(*server));
  if (made.server) {
    auto wav = made.server->folder() / "tone.wav";
    system_audio_test::write_tone_wav(wav, 1000, 600);
    if (auto player = TonePlayer::play(wav, true)) made.player.emplace(std::move(*player));
    std::this_thread::sleep_for(500ms);
  }
  return made;
}

// Started on first use; the player and the server are stopped at exit.
Environment& environment() {
  static Environment shared = make_environment();
  return shared;
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Run time of this process's threads with one of the given names, from schedstat.
double threads_cpu_seconds(std::initializer_list<std::string_view> names) {
  double total = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* task = ::readdir(tasks)) {
    std::string folder = std::string("/proc/self/task/") + task->d_name;
    std::ifstream comm(folder + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) continue;
    bool wanted = false;
    for (auto candidate : names) wanted = wanted || name == candidate;
    if (!wanted) continue;
    std::ifstream schedstat(folder + "/schedstat");
    unsigned long long run_ns = 0;
    if (schedstat >> run_ns) total += run_ns / 1e9;
  }
  ::closedir(tasks);
  return total;
}

void poll_for(native_system_audio::NativeSystemAudioState* state,
              std::chrono::steady_clock::duration length) {
  auto deadline = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < deadline) {
    if (state) benchmark::DoNotOptimize(native_system_audio::native_system_audio_read_chunk(*state));
    std::this_thread::sleep_for(12ms);
  }
}

// mode: 0 nothing records (baseline), 1 whole mix, 2 mix without this process's tree.
void BM_RecordingCpuWhileATonePlays(benchmark::State& state) {
  Environment& env = environment();
  if (!env.server || !env.player) {
    state.SkipWithError(("no sound server: " + env.why).c_str());
    return;
  }
  const int mode = static_cast<int>(state.range(0));
  auto audio = native_system_audio::make_native_system_audio_state(platform::make_pulse_audio_platform());
  if (mode != 0) {
    auto started = native_system_audio::native_system_audio_start_capture(*audio, mode == 2, 48000, 2);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    poll_for(audio.get(), 500ms);  // past the start
  }
  double process = 0, threads = 0;
  for (auto _ : state) {
    double process_before = process_cpu_seconds();
    double threads_before = threads_cpu_seconds({"telvanor-system", "threaded-ml"});
    poll_for(mode == 0 ? nullptr : audio.get(), kMeasured);
    process = process_cpu_seconds() - process_before;
    threads = threads_cpu_seconds({"telvanor-system", "threaded-ml"}) - threads_before;
  }
  (void)native_system_audio::native_system_audio_stop_capture(*audio);
  const double seconds = std::chrono::duration<double>(kMeasured).count();
  state.counters["process_cpu_percent"] = 100 * process / seconds;
  state.counters["capture_threads_cpu_percent"] = 100 * threads / seconds;
}
BENCHMARK(BM_RecordingCpuWhileATonePlays)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
