// CPU used while a tone plays, recorded at the interface's 44100 Hz stereo:
// the recording thread (and the sound server clients' event threads) and the
// sound server's own processes, with the whole mix and with the exclusion
// mix, beside an idle baseline of the same length with nothing recording.
// Chunks are polled every 12 ms as the web interface does. Runs on the
// PulseAudio daemon and on PipeWire (with pipewire-pulse and wireplumber),
// each a private server that the benchmark starts itself.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "native_system_audio/system_audio_commands.hpp"
#include "platform/audio/pulse_audio_platform.hpp"
#include "pulse_test_server.hpp"
#include "test_sound_server.hpp"

namespace {

using namespace std::chrono_literals;
using system_audio_test::SoundServerKind;
using system_audio_test::TestSoundServer;
using system_audio_test::TonePlayer;

constexpr auto kMeasured = 3s;
constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;

struct Environment {
  std::unique_ptr<TestSoundServer> server;
  std::optional<TonePlayer> player;
  std::string why;
};

std::unique_ptr<Environment> make_environment(SoundServerKind kind) {
  auto made = std::make_unique<Environment>();
  made->server = TestSoundServer::start(kind, made->why);
  if (made->server) {
    auto wav = made->server->folder() / "tone.wav";
    system_audio_test::write_tone_wav(wav, 1000, 600);
    if (auto player = TonePlayer::play(wav, true)) made->player.emplace(std::move(*player));
    std::this_thread::sleep_for(500ms);
  }
  return made;
}

// One server at a time (this process's environment points at the latest):
// started on first use, replaced when the other kind is asked for, stopped at exit.
Environment& environment(SoundServerKind kind) {
  static std::unique_ptr<Environment> shared;
  static std::optional<SoundServerKind> running;
  if (running != kind) {
    shared.reset();
    shared = make_environment(kind);
    running = kind;
  }
  return *shared;
}

// User and system time of other processes (the sound server's), from /proc.
double processes_cpu_seconds(const std::vector<pid_t>& pids) {
  double total = 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (pid_t pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the command name, which may hold spaces: state is the 3rd, utime the 14th.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
      if (index == 14) utime = std::stoull(field);
      if (index == 15) stime = std::stoull(field);
    }
    total += static_cast<double>(utime + stime) / ticks;
  }
  return total;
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
// server: 0 the PulseAudio daemon, 1 PipeWire.
void BM_RecordingCpuWhileATonePlays(benchmark::State& state) {
  Environment& env =
      environment(state.range(1) == 0 ? SoundServerKind::kPulseaudio : SoundServerKind::kPipewire);
  if (!env.server || !env.player) {
    state.SkipWithError(("no sound server: " + env.why).c_str());
    return;
  }
  const int mode = static_cast<int>(state.range(0));
  auto audio = native_system_audio::make_native_system_audio_state(platform::make_pulse_audio_platform());
  if (mode != 0) {
    auto started =
        native_system_audio::native_system_audio_start_capture(*audio, mode == 2, kRate, kChannels);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    poll_for(audio.get(), 500ms);  // past the start
  }
  // The event threads of our libpulse and libpipewire connections.
  const std::initializer_list<std::string_view> capture_threads{"telvanor-system", "threaded-ml",
                                                                "telvanor-pipewi", "data-loop.0"};
  const std::vector<pid_t> server = env.server->pids();
  double process = 0, threads = 0, serving = 0;
  for (auto _ : state) {
    double process_before = process_cpu_seconds();
    double threads_before = threads_cpu_seconds(capture_threads);
    double server_before = processes_cpu_seconds(server);
    poll_for(mode == 0 ? nullptr : audio.get(), kMeasured);
    process = process_cpu_seconds() - process_before;
    threads = threads_cpu_seconds(capture_threads) - threads_before;
    serving = processes_cpu_seconds(server) - server_before;
  }
  (void)native_system_audio::native_system_audio_stop_capture(*audio);
  const double seconds = std::chrono::duration<double>(kMeasured).count();
  state.counters["process_cpu_percent"] = 100 * process / seconds;
  state.counters["capture_threads_cpu_percent"] = 100 * threads / seconds;
  state.counters["server_cpu_percent"] = 100 * serving / seconds;
}
BENCHMARK(BM_RecordingCpuWhileATonePlays)
    ->ArgNames({"mode", "server"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
