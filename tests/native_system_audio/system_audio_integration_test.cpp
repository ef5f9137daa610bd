// System-audio capture against real headless sound servers that this test
// starts, the PulseAudio daemon and PipeWire, each case on each: tones played
// by other processes reach the recorded PCM, and the exclusion leaves out the
// excluded process tree only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <optional>
#include <thread>

#include "base/base64.hpp"
#include "native_system_audio/system_audio_commands.hpp"
#include "platform/audio/pulse_audio_platform.hpp"
#include "pulse_test_server.hpp"
#include "test_sound_server.hpp"
#include "thread_names.hpp"

namespace {

using namespace std::chrono_literals;
using native_system_audio::NativeSystemAudioState;
using system_audio_test::PulseTestServer;
using system_audio_test::SoundServerKind;
using system_audio_test::TestSoundServer;
using system_audio_test::TonePlayer;

constexpr double kExcludedTone = 440;
constexpr double kOtherTone = 1000;
// The tones play at 0.25 of full scale.
constexpr double kPresent = 0.1;
constexpr double kAbsent = 0.01;
// How long a drifting device is recorded: 0.5 % of it is 15 ms, far more than
// a re-timed stream's buffers absorb.
constexpr auto kDriftRecording = 3000ms;
// A sample above this is sound (0.025 of full scale).
constexpr int kSoundPeak = 820;

// Which tones a recording holds, judged where the sound plays: the other
// tone's level, and ours where the other one plays. A short gap under load
// then reads neither as a quieter tone nor as a quieter leak.
void expect_the_other_tone_only(const std::vector<std::int16_t>& samples, std::uint16_t channels,
                                std::uint32_t rate) {
  const double other = system_audio_test::tone_level(samples, channels, rate, kOtherTone);
  const double ours =
      system_audio_test::tone_amplitude_where(samples, channels, rate, kExcludedTone, kOtherTone);
  EXPECT_GT(other, kPresent);
  EXPECT_LT(ours, kAbsent);
}

// Each test runs in a process of its own, with a server of its own.
class SystemAudioIntegration : public ::testing::TestWithParam<SoundServerKind> {
 protected:
  void SetUp() override {
    std::string why;
    server_ = TestSoundServer::start(GetParam(), why);
    ASSERT_TRUE(server_) << why;
    system_audio_test::write_tone_wav(server_->folder() / "excluded.wav", kExcludedTone, 60);
    system_audio_test::write_tone_wav(server_->folder() / "other.wav", kOtherTone, 60);
    platform_ = platform::make_pulse_audio_platform();
    state_ = native_system_audio::make_native_system_audio_state(platform_);
  }
  void TearDown() override {
    if (state_) (void)native_system_audio::native_system_audio_stop_capture(*state_);
    state_.reset();
    platform_.reset();
    server_.reset();
  }

  bool on_pipewire() const { return GetParam() == SoundServerKind::kPipewire; }
  // What a recording skips before it is judged: a moment for the first
  // sound; on the PulseAudio daemon the mix without us also waits for its
  // streams to join the mixing clock once the sink has moved to short blocks.
  std::chrono::milliseconds settle(bool exclude) const { return exclude && !on_pipewire() ? 2500ms : 300ms; }
  std::filesystem::path wav(const char* name) { return server_->folder() / name; }

  // Waits (bounded) until every given process plays an uncorked stream. Read
  // with pactl rather than through our sessions: on PipeWire a stream linked
  // into our recording sink too may be shown on that sink.
  bool wait_playing(std::vector<pid_t> players) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string inputs = system_audio_test::output_of("pactl list sink-inputs");
      std::size_t found = 0;
      for (pid_t player : players) {
        const std::string id = "application.process.id = \"" + std::to_string(player) + "\"";
        const std::size_t at = inputs.find(id);
        if (at == std::string::npos) continue;
        const std::size_t block = inputs.rfind("Sink Input #", at);
        const std::size_t corked = inputs.find("Corked: no", block == std::string::npos ? 0 : block);
        if (corked != std::string::npos && corked < at) ++found;
      }
      if (found == players.size()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Polls chunks the way the web interface does until `duration` of sound has
  // arrived (bounded in time) and returns the samples after the first `settle`.
  // A null sink renders in long blocks while nobody asks for less, so the first
  // sound may take a moment.
  // `first_sound`, when given, receives the time from the call to the first
  // chunk that carries sound.
  std::vector<std::int16_t> record(std::chrono::milliseconds duration, std::uint32_t rate,
                                   std::uint16_t channels, std::chrono::milliseconds settle = 300ms,
                                   std::chrono::milliseconds* first_sound = nullptr) {
    std::vector<std::int16_t> samples;
    const auto began = std::chrono::steady_clock::now();
    const std::size_t wanted =
        std::size_t{rate} * channels * static_cast<std::size_t>(duration.count()) / 1000;
    auto deadline = std::chrono::steady_clock::now() + duration + 10s;
    while (samples.size() < wanted && std::chrono::steady_clock::now() < deadline) {
      auto chunk = native_system_audio::native_system_audio_read_chunk(*state_);
      EXPECT_TRUE(chunk) << chunk.error();
      if (chunk && *chunk) {
        EXPECT_EQ((*chunk)->sample_rate, rate);
        EXPECT_EQ((*chunk)->channels, channels);
        EXPECT_LE((*chunk)->frame_count, rate / 25);
        auto bytes = base::base64_decode((*chunk)->pcm_base64);
        EXPECT_TRUE(bytes);
        for (std::size_t i = 0; bytes && i + 1 < bytes->size(); i += 2) {
          samples.push_back(
              static_cast<std::int16_t>(static_cast<std::uint16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8))));
          if (first_sound != nullptr && std::abs(samples.back()) > kSoundPeak) {
            *first_sound = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
            first_sound = nullptr;
          }
        }
      }
      std::this_thread::sleep_for(12ms);
    }
    std::size_t skip = std::size_t{rate} * channels * static_cast<std::size_t>(settle.count()) / 1000;
    if (samples.size() <= skip) return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end()};
  }

  std::unique_ptr<TestSoundServer> server_;
  std::shared_ptr<platform::AudioPlatform> platform_;
  std::shared_ptr<NativeSystemAudioState> state_;
};

std::string server_name(const ::testing::TestParamInfo<SoundServerKind>& info) {
  return system_audio_test::name_of(info.param);
}

INSTANTIATE_TEST_SUITE_P(Servers, SystemAudioIntegration,
                         ::testing::Values(SoundServerKind::kPulseaudio, SoundServerKind::kPipewire),
                         server_name);

TEST_P(SystemAudioIntegration, WholeMixCarriesAnotherProcessToneAtTheSettledFormat) {
  auto player = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(player);
  ASSERT_TRUE(wait_playing({player->pid()}));

  auto status = native_system_audio::native_system_audio_start_capture(*state_, false, 44100, 1);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->active);
  EXPECT_EQ(status->sample_rate, 44100u);
  EXPECT_EQ(status->channels, 1);

  auto samples = record(1500ms, 44100, 1);
  ASSERT_GT(samples.size(), 44100u / 2);
  expect_the_other_tone_only(samples, 1, 44100);
}

TEST_P(SystemAudioIntegration, ExclusionLeavesOutTheExcludedTreeOnly) {
  // The child of this process is the only player in its tree: it is the target.
  auto excluded = TonePlayer::play(wav("excluded.wav"), false);
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(excluded && other);
  ASSERT_TRUE(wait_playing({excluded->pid(), other->pid()}));
  const std::string source = system_audio_test::first_line_of("pactl get-default-source");

  auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->exclude_current_process);

  auto samples = record(settle(true) + 1500ms, 48000, 2, settle(true));
  ASSERT_GT(samples.size(), 48000u);
  expect_the_other_tone_only(samples, 2, 48000);
  EXPECT_TRUE(native_system_audio::native_system_audio_status(*state_)->active);
  // What we record through is ours alone: it never becomes the default
  // output or input (here there is no microphone, so the input would be a
  // monitor, and ours stays below the device's).
  EXPECT_EQ(system_audio_test::first_line_of("pactl get-default-sink"), PulseTestServer::kSinkName);
  EXPECT_EQ(system_audio_test::first_line_of("pactl get-default-source"), source);
}

// Nothing plays at the start, so our own process is the excluded tree: a
// stream that our child starts later stays out, another process's joins.
TEST_P(SystemAudioIntegration, ExclusionFollowsStreamsThatStartLater) {
  auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
  ASSERT_TRUE(status) << status.error();
  auto excluded = TonePlayer::play(wav("excluded.wav"), false);
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(excluded && other);
  ASSERT_TRUE(wait_playing({excluded->pid(), other->pid()}));
  auto samples = record(settle(true) + 1500ms, 48000, 2, settle(true));
  ASSERT_GT(samples.size(), 48000u);
  expect_the_other_tone_only(samples, 2, 48000);
}

TEST_P(SystemAudioIntegration, WithoutExclusionBothTonesArePresent) {
  auto excluded = TonePlayer::play(wav("excluded.wav"), false);
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(excluded && other);
  ASSERT_TRUE(wait_playing({excluded->pid(), other->pid()}));

  auto status = native_system_audio::native_system_audio_start_capture(*state_, false, 48000, 2);
  ASSERT_TRUE(status) << status.error();
  auto samples = record(1500ms, 48000, 2);
  ASSERT_GT(samples.size(), 48000u);
  EXPECT_GT(system_audio_test::tone_level(samples, 2, 48000, kOtherTone), kPresent);
  EXPECT_GT(system_audio_test::tone_level(samples, 2, 48000, kExcludedTone), kPresent);
}

// Puts the test sink back at full volume, unmuted, however the test ends.
class SinkLevelGuard {
 public:
  SinkLevelGuard() = default;
  SinkLevelGuard(const SinkLevelGuard&) = delete;
  SinkLevelGuard& operator=(const SinkLevelGuard&) = delete;
  ~SinkLevelGuard() {
    system_audio_test::pactl({"set-sink-volume", PulseTestServer::kSinkName, "100%"});
    system_audio_test::pactl({"set-sink-mute", PulseTestServer::kSinkName, "0"});
  }
};

// The whole mix is the device's monitor, so it follows the device's volume and
// mute; the mix without our tree must read the same level for the same tone.
TEST_P(SystemAudioIntegration, BothModesFollowTheDeviceVolumeAndMute) {
  SinkLevelGuard guard;
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(other);
  ASSERT_TRUE(wait_playing({other->pid()}));
  struct Case {
    const char* volume;
    const char* mute;
  };
  for (const Case& level : {Case{"50%", "0"}, Case{"100%", "1"}}) {
    SCOPED_TRACE(std::string("volume ") + level.volume + ", mute " + level.mute);
    double measured[2] = {};
    for (bool exclude : {false, true}) {
      // The level changes while recording, as a user turns the device down.
      ASSERT_EQ(system_audio_test::pactl({"set-sink-volume", PulseTestServer::kSinkName, "100%"}), 0);
      ASSERT_EQ(system_audio_test::pactl({"set-sink-mute", PulseTestServer::kSinkName, "0"}), 0);
      auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, 48000, 2);
      ASSERT_TRUE(status) << status.error();
      ASSERT_EQ(system_audio_test::pactl({"set-sink-volume", PulseTestServer::kSinkName, level.volume}), 0);
      ASSERT_EQ(system_audio_test::pactl({"set-sink-mute", PulseTestServer::kSinkName, level.mute}), 0);
      auto samples = record(settle(exclude) + (exclude ? 1500ms : 1200ms), 48000, 2, settle(exclude));
      ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
      ASSERT_GT(samples.size(), 48000u);
      // A level, not continuity: a short gap under load must not read as a quieter mix.
      measured[exclude ? 1 : 0] = system_audio_test::tone_level(samples, 2, 48000, kOtherTone);
    }
    std::cerr << "volume " << level.volume << " mute " << level.mute << ": whole mix " << measured[0]
              << ", without our tree " << measured[1] << "\n";
    if (std::string(level.mute) == "1") {
      EXPECT_LT(measured[0], kAbsent);
      EXPECT_LT(measured[1], kAbsent);
    } else {
      EXPECT_GT(measured[0], 0.005);
      EXPECT_NEAR(measured[1], measured[0], 0.1 * measured[0] + 0.001);
    }
  }
}

// Modules loaded into the test's server for one case, unloaded afterwards by
// index (by name would also unload the test's own null sink).
class LoadedModules {
 public:
  LoadedModules() = default;
  LoadedModules(const LoadedModules&) = delete;
  LoadedModules& operator=(const LoadedModules&) = delete;
  ~LoadedModules() {
    for (auto index = indexes_.rbegin(); index != indexes_.rend(); ++index) {
      system_audio_test::pactl({"unload-module", *index});
    }
  }
  // The arguments are this test's own constants, never outside input.
  bool load(const std::vector<std::string>& arguments) {
    std::string command = "pactl load-module";
    for (const auto& argument : arguments) command += " " + argument;
    // A module naming another module's sink or source may be refused until
    // the server has published it: asked again for a bounded while.
    std::string index;
    auto deadline = std::chrono::steady_clock::now() + (indexes_.empty() ? 0s : 3s);
    while ((index = system_audio_test::first_line_of(command + " 2>&1")).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
      std::cerr << command << ": " << index << "\n";
      return false;
    }
    indexes_.push_back(index);
    return true;
  }

 private:
  std::vector<std::string> indexes_;
};

// Sound that reaches the device through a filter or virtual sink: the sink's
// own stream into the device is not recorded, the streams playing into it are,
// so our tone stays out and the other is there once, at its own level.
TEST_P(SystemAudioIntegration, FilterSinksNeitherLeakOurSoundNorDoubleTheOthers) {
  const std::string device = PulseTestServer::kSinkName;
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> modules;
    const char* sink;
  };
  // The microphone the echo canceller listens to: a silent source of its own
  // where the server has the module (pipewire-pulse has none; its default
  // source serves).
  auto echo_cancel = [&](const char* method) {
    std::vector<std::string> canceller{"module-echo-cancel", "sink_name=t_ec", "source_name=t_ec_source",
                                       "sink_master=" + device, std::string("aec_method=") + method};
    if (on_pipewire()) return std::vector<std::vector<std::string>>{canceller};
    canceller.push_back("source_master=t_mic");
    return std::vector<std::vector<std::string>>{{"module-null-source", "source_name=t_mic"}, canceller};
  };
  std::vector<Case> cases{
      {"remap", {{"module-remap-sink", "sink_name=t_remap", "master=" + device}}, "t_remap"},
      {"combine", {{"module-combine-sink", "sink_name=t_combine", "slaves=" + device}}, "t_combine"},
      {"echo-cancel (webrtc)", echo_cancel("webrtc"), "t_ec"},
      {"loopback from a monitor",
       {{"module-null-sink", "sink_name=t_side"},
        {"module-loopback", "source=t_side.monitor", "sink=" + device, "latency_msec=60"}},
       "t_side"},
  };
  // PipeWire's canceller has one method only.
  if (!on_pipewire()) cases.push_back({"echo-cancel (speex)", echo_cancel("speex"), "t_ec"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModules modules;
    for (const auto& module : c.modules) ASSERT_TRUE(modules.load(module));
    auto excluded = TonePlayer::play(wav("excluded.wav"), false, c.sink);
    auto other = TonePlayer::play(wav("other.wav"), true, c.sink);
    ASSERT_TRUE(excluded && other);
    auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    auto samples = record(settle(true) + 1500ms, 48000, 2, settle(true));
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    ASSERT_GT(samples.size(), 48000u);
    // Judged where the sound plays: a stream that joins late must not read as
    // a quieter one, nor its gaps dilute a leak of ours.
    const double ours = system_audio_test::tone_amplitude_where(samples, 2, 48000, kExcludedTone, kOtherTone);
    const double theirs = system_audio_test::tone_level(samples, 2, 48000, kOtherTone);
    std::cerr << c.name << ": ours " << ours << ", the other " << theirs << "\n";
    EXPECT_LT(ours, kAbsent);
    // Once at 0.25: a doubled tone reads about 0.5 (0.35 or 0.1 through echo-cancel);
    // the margin below only allows for the re-timing gaps of per-stream recording.
    EXPECT_GT(theirs, 0.15);
    EXPECT_LT(theirs, 0.32);
  }
}

// A child process, killed when it goes out of scope.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// A module stream fed by a real source (a microphone looped to the speakers)
// is other sound and stays in.
TEST_P(SystemAudioIntegration, LoopbackFromARealSourceStaysIn) {
  const std::string device = PulseTestServer::kSinkName;
  LoadedModules modules;
  std::optional<Child> feeder;
  if (on_pipewire()) {
    // pipewire-pulse has no tone source: a pipe source is fed the tone's PCM
    // (the WAV file after its 44-byte header) by a child of ours.
    const std::string fifo = (server_->folder() / "t_sine.fifo").string();
    ASSERT_TRUE(modules.load({"module-pipe-source", "source_name=t_sine", "file=" + fifo, "format=s16le",
                              "rate=48000", "channels=2"}));
    feeder.emplace(system_audio_test::spawn_logged(
        {system_audio_test::find_program("sh"), "-c", "exec tail -c +45 \"$0\" > \"$1\"",
         wav("other.wav").string(), fifo},
        system_audio_test::environment_with({}, {}), server_->folder() / "feeder.log"));
    ASSERT_GT(feeder->pid(), 0);
  } else {
    ASSERT_TRUE(modules.load({"module-sine-source", "source_name=t_sine", "frequency=1000"}));
  }
  ASSERT_TRUE(modules.load({"module-loopback", "source=t_sine", "sink=" + device, "latency_msec=60"}));
  for (bool exclude : {false, true}) {
    auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    auto samples = record(settle(true) + 1500ms, 48000, 2, settle(true));
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    ASSERT_GT(samples.size(), 48000u);
    // A level: short gaps of per-stream recording under load are not what this judges.
    const double looped = system_audio_test::tone_level(samples, 2, 48000, 1000);
    std::cerr << (exclude ? "without our tree" : "whole mix") << ": looped source " << looped << "\n";
    EXPECT_GT(looped, kPresent);
  }
}

// The recording thread's name as the system shows it (15 bytes at most).
constexpr const char* kRecordingThread = "telvanor-system";

TEST_P(SystemAudioIntegration, StopEndsTheRecordingThreadPromptly) {
  for (bool exclude : {true, false}) {
    auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    // Threads that the sound system's client library starts from it carry its name too.
    EXPECT_GE(system_audio_test::threads_named(kRecordingThread), 1);
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    // Generous: only a hang fails this.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_TRUE(system_audio_test::wait_no_thread_named(kRecordingThread));
    EXPECT_FALSE(native_system_audio::native_system_audio_status(*state_)->active);
  }
}

// Holds the test's server stopped (SIGSTOP) until it goes out of scope.
class StalledServer {
 public:
  explicit StalledServer(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (pid_t pid : pids_) ::kill(pid, SIGSTOP);
  }
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;
  ~StalledServer() {
    for (pid_t pid : pids_) ::kill(pid, SIGCONT);
  }

 private:
  std::vector<pid_t> pids_;
};

TEST_P(SystemAudioIntegration, StopReturnsPromptlyWhileTheServerIsStalled) {
  for (bool exclude : {false, true}) {
    SCOPED_TRACE(exclude ? "without our tree" : "whole mix");
    auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    std::chrono::steady_clock::duration took{};
    {
      StalledServer stalled(server_->pids());
      std::this_thread::sleep_for(300ms);  // the recording thread is waiting for sound now
      auto before = std::chrono::steady_clock::now();
      ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
      took = std::chrono::steady_clock::now() - before;
      // Status takes the state's lock: it must be free again while the server is still stalled.
      auto after = std::chrono::steady_clock::now();
      EXPECT_FALSE(native_system_audio::native_system_audio_status(*state_)->active);
      // A status that waited for the server would take its 3 s wait; the bound leaves room for a loaded
      // machine.
      EXPECT_LT(std::chrono::steady_clock::now() - after, 1000ms);
    }
    // One 200 ms wait plus a packet; the bound only catches a stop that waits for the server.
    EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_TRUE(system_audio_test::wait_no_thread_named(kRecordingThread));
    std::cerr << (exclude ? "exclusion" : "whole mix") << " stop against a stalled server: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

TEST_P(SystemAudioIntegration, UnreachableServerIsASetupFailure) {
  std::string saved = ::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + (server_->folder() / "absent").string()).c_str(), 1);
  auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Initialisation COM audio impossible : ")) << status.error();
  auto after = native_system_audio::native_system_audio_status(*state_);
  EXPECT_FALSE(after->active);
  EXPECT_EQ(after->note, status.error());
}

}  // namespace

namespace {

// A server that goes away while recording ends the recording with the read
// sentence, which the next status shows.
class SystemAudioServerLoss : public ::testing::TestWithParam<SoundServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, SystemAudioServerLoss,
                         ::testing::Values(SoundServerKind::kPulseaudio, SoundServerKind::kPipewire),
                         server_name);

TEST_P(SystemAudioServerLoss, RecordingEndsWithTheReadSentence) {
  for (bool exclude : {false, true}) {
    std::string why;
    auto server = TestSoundServer::start(GetParam(), why);
    ASSERT_TRUE(server) << why;
    auto state = native_system_audio::make_native_system_audio_state(platform::make_pulse_audio_platform());
    auto status = native_system_audio::native_system_audio_start_capture(*state, exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    server.reset();

    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto after = native_system_audio::native_system_audio_status(*state);
    while (after && after->active && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      after = native_system_audio::native_system_audio_status(*state);
    }
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->active);
    EXPECT_TRUE(after->note.starts_with("Lecture de la taille du prochain paquet audio impossible : "))
        << after->note;
    EXPECT_EQ(native_system_audio::native_system_audio_read_chunk(*state).value(), std::nullopt);
  }
}

}  // namespace

namespace {

// Runs of near-silence in a tone that should play throughout: windows of 5 ms
// whose peak stays below a tenth of the tone's, in milliseconds, in order.
std::vector<double> silent_runs(const std::vector<std::int16_t>& samples, std::uint16_t channels,
                                std::uint32_t rate) {
  const std::size_t window = std::size_t{rate} / 200;
  const std::size_t frames = samples.size() / channels;
  std::vector<double> runs;
  std::size_t run = 0;
  for (std::size_t at = 0; at + window <= frames; at += window) {
    int peak = 0;
    for (std::size_t frame = at; frame < at + window; ++frame) {
      peak = std::max(peak, std::abs(static_cast<int>(samples[frame * channels])));
    }
    if (peak < 820) {  // 0.025 of full scale; the tone peaks at 0.25
      run += window;
      continue;
    }
    if (run > 0) runs.push_back(1000.0 * static_cast<double>(run) / rate);
    run = 0;
  }
  if (run > 0) runs.push_back(1000.0 * static_cast<double>(run) / rate);
  return runs;
}

// The server stops for 150 ms in the middle of a recording. PipeWire mixes
// in its own cycle, so the tone goes on without a gap; on the PulseAudio
// daemon each stream is re-timed to the system clock, and what that costs is
// measured and reported, not asserted.
TEST_P(SystemAudioIntegration, AToneStaysWholeWhenTheServerStallsBriefly) {
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(other);
  ASSERT_TRUE(wait_playing({other->pid()}));
  auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
  ASSERT_TRUE(status) << status.error();
  const auto skipped = settle(true);
  std::thread staller([&] {
    std::this_thread::sleep_for(skipped + 800ms);
    StalledServer stalled(server_->pids());
    std::this_thread::sleep_for(150ms);
  });
  auto samples = record(skipped + 2000ms, 48000, 2, skipped);
  staller.join();
  ASSERT_GT(samples.size(), 48000u * 2);
  auto runs = silent_runs(samples, 2, 48000);
  double longest = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
  std::cerr << system_audio_test::name_of(GetParam()) << ": " << runs.size()
            << " gaps over a 150 ms stall, the longest " << longest << " ms\n";
  if (on_pipewire()) {
    EXPECT_TRUE(runs.empty()) << runs.size() << " gaps, the longest " << longest << " ms";
  }
}

// Desktop programs that play sound (a browser, a call client, a media
// player) keep tens of milliseconds queued in the server. With one of them
// playing, the first chunk that carries its sound comes right after the start
// in both modes, whether it played before the start or began during it. The
// bounds catch sound that is lost, not a slow moment.
// On the PulseAudio daemon the test sink takes no rewinds (see the server's
// fixture): one that does holds a new recording's sound back for up to its 2 s
// render block, which a sound card's sink does not.
TEST_P(SystemAudioIntegration, StartsWithNoMoreSilenceThanTheWholeMix) {
  constexpr auto kDesktopBuffer = 40ms;
  struct Case {
    const char* name;
    bool exclude;
    bool starts_during_the_start;
  };
  const Case cases[] = {
      {"whole mix, playing before", false, false},
      {"without our tree, playing before", true, false},
      {"whole mix, starting with the share", false, true},
      {"without our tree, starting with the share", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TonePlayer> other;
    if (!c.starts_during_the_start) {
      auto player = TonePlayer::play(wav("other.wav"), true, PulseTestServer::kSinkName, kDesktopBuffer);
      ASSERT_TRUE(player);
      other.emplace(std::move(*player));
      ASSERT_TRUE(wait_playing({other->pid()}));
    }
    std::chrono::milliseconds first_sound = 10s;
    const auto began = std::chrono::steady_clock::now();
    // The player starts as the share does: its sound plays while the recording sets up.
    if (c.starts_during_the_start) {
      auto player = TonePlayer::play(wav("other.wav"), true, PulseTestServer::kSinkName, kDesktopBuffer);
      ASSERT_TRUE(player);
      other.emplace(std::move(*player));
    }
    auto status = native_system_audio::native_system_audio_start_capture(*state_, c.exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    const auto answered = std::chrono::steady_clock::now() - began;
    (void)record(1500ms, 48000, 2, 0ms, &first_sound);
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    first_sound += std::chrono::duration_cast<std::chrono::milliseconds>(answered);
    std::cerr << system_audio_test::name_of(GetParam()) << ", " << c.name << ": answer after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count()
              << " ms, first sound after " << first_sound.count() << " ms\n";
    // A lost start is the better part of a second or more; a new player adds its own start-up.
    EXPECT_LT(first_sound, c.starts_during_the_start ? 1000ms : 500ms);
    other.reset();
  }
}

}  // namespace

namespace {

// Reads a FIFO in a thread of its own at `bytes_per_second`, as a device whose
// clock runs at that rate takes its sound, until it goes out of scope.
class PacedFifoReader {
 public:
  PacedFifoReader(const std::filesystem::path& fifo, double bytes_per_second)
      : thread_([this, fifo, bytes_per_second] { run(fifo, bytes_per_second); }) {}
  PacedFifoReader(const PacedFifoReader&) = delete;
  PacedFifoReader& operator=(const PacedFifoReader&) = delete;
  ~PacedFifoReader() {
    stop_ = true;
    thread_.join();
  }
  bool opened() const { return opened_; }

 private:
  void run(const std::filesystem::path& fifo, double bytes_per_second) {
    // The sink made the FIFO and holds it open: opening it does not block.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    opened_ = true;
    const auto began = std::chrono::steady_clock::now();
    double taken = 0;
    char block[16384];
    while (!stop_) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
      // Whole frames (4 bytes), never more than is due by now.
      double due = std::floor((elapsed.count() * bytes_per_second - taken) / 4) * 4;
      while (due >= 4) {
        const ssize_t got = ::read(fd, block, static_cast<std::size_t>(std::min<double>(due, sizeof block)));
        if (got <= 0) break;
        taken += static_cast<double>(got);
        due -= static_cast<double>(got);
      }
      std::this_thread::sleep_for(2ms);
    }
    ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

// Samples where a pure tone does not go on as a sine: each sample of a sine
// follows from the two before it, so a lost, repeated or shifted stretch
// shows as a large difference. Counted on the first channel, where the sound
// and its two predecessors are all louder than the silence bound of the gaps.
std::size_t tone_jumps(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate,
                       double frequency) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  const std::size_t frames = samples.size() / channels;
  std::size_t jumps = 0;
  bool in_jump = false;
  for (std::size_t frame = 2; frame < frames; ++frame) {
    const double now = samples[frame * channels];
    const double last = samples[(frame - 1) * channels];
    const double before = samples[(frame - 2) * channels];
    // 0.02 of full scale: rounding and resampling stay far below it; one
    // lost sample of the tone at 0.25 reaches up to 0.033.
    const bool jump = std::abs(now - (coefficient * last - before)) > 655;
    if (jump && !in_jump) ++jumps;
    in_jump = jump;
  }
  return jumps;
}

// Resets the default output to the test's device, however the test ends.
class DefaultSinkGuard {
 public:
  DefaultSinkGuard() = default;
  DefaultSinkGuard(const DefaultSinkGuard&) = delete;
  DefaultSinkGuard& operator=(const DefaultSinkGuard&) = delete;
  ~DefaultSinkGuard() { system_audio_test::pactl({"set-default-sink", PulseTestServer::kSinkName}); }
};

// The device's clock runs 0.5 % fast, then 0.5 % slow: the device is a pipe
// sink whose FIFO the test reads at that rate. On the PulseAudio daemon the
// pipe sink renders as fast as it is read, so its clock drifts; each stream is
// re-timed to the system clock there, and what that costs is measured and
// reported, not asserted. pipewire-pulse's pipe sink follows the graph's own
// timer and never waits for its reader, so there the case only shows that a
// device read off its rate leaves the tone whole, without a gap or a jump.
TEST_P(SystemAudioIntegration, AToneStaysWholeWhenTheDeviceClockDrifts) {
  DefaultSinkGuard default_sink;
  for (double speed : {1.005, 0.995}) {
    SCOPED_TRACE("device clock at " + std::to_string(speed));
    LoadedModules modules;
    const std::filesystem::path fifo = server_->folder() / ("t_pipe_" + std::to_string(speed) + ".fifo");
    ASSERT_TRUE(modules.load({"module-pipe-sink", "sink_name=t_pipe", "file=" + fifo.string(), "format=s16le",
                              "rate=48000", "channels=2"}));
    PacedFifoReader device(fifo, 48000.0 * 4 * speed);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!device.opened() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(device.opened());
    // Published in the server's own time: asked again for a bounded while.
    deadline = std::chrono::steady_clock::now() + 5s;
    while (!(system_audio_test::pactl({"set-default-sink", "t_pipe"}) == 0 &&
             system_audio_test::first_line_of("pactl get-default-sink") == "t_pipe") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(system_audio_test::first_line_of("pactl get-default-sink"), "t_pipe");
    auto other = TonePlayer::play(wav("other.wav"), true, "t_pipe");
    ASSERT_TRUE(other);
    ASSERT_TRUE(wait_playing({other->pid()}));
    auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    auto samples = record(settle(true) + kDriftRecording, 48000, 2, settle(true));
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    ASSERT_GT(samples.size(), 48000u * 2);
    auto runs = silent_runs(samples, 2, 48000);
    const double longest = runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
    const std::size_t jumps = tone_jumps(samples, 2, 48000, kOtherTone);
    std::cerr << system_audio_test::name_of(GetParam()) << ", device clock at " << speed << ": "
              << runs.size() << " gaps, the longest " << longest << " ms, " << jumps << " jumps in "
              << samples.size() / 2 / 48 << " ms\n";
    EXPECT_GT(system_audio_test::tone_level(samples, 2, 48000, kOtherTone), kPresent);
    if (on_pipewire()) {
      EXPECT_TRUE(runs.empty()) << runs.size() << " gaps, the longest " << longest << " ms";
      EXPECT_EQ(jumps, 0u);
    }
  }
}

}  // namespace
