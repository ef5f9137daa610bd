// System-audio capture against a real headless PulseAudio server that this
// test starts: tones played by other processes reach the recorded PCM, and the
// exclusion leaves out the excluded process tree only.

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "base/base64.hpp"
#include "native_system_audio/system_audio_commands.hpp"
#include "platform/audio/pulse_audio_platform.hpp"
#include "pulse_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using native_system_audio::NativeSystemAudioState;
using system_audio_test::PulseTestServer;
using system_audio_test::tone_amplitude;
using system_audio_test::TonePlayer;

constexpr double kExcludedTone = 440;
constexpr double kOtherTone = 1000;
// The tones play at 0.25 of full scale.
constexpr double kPresent = 0.1;
constexpr double kAbsent = 0.01;

class SystemAudioIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    server_ = new std::optional<PulseTestServer>(PulseTestServer::start(why));
    if (!*server_) {
      failure_ = new std::string(why);
      return;
    }
    system_audio_test::write_tone_wav((*server_)->folder() / "excluded.wav", kExcludedTone, 60);
    system_audio_test::write_tone_wav((*server_)->folder() / "other.wav", kOtherTone, 60);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete failure_;
    failure_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_ && *server_) << (failure_ ? *failure_ : std::string("no server"));
    platform_ = platform::make_pulse_audio_platform();
    state_ = native_system_audio::make_native_system_audio_state(platform_);
  }
  void TearDown() override {
    if (state_) (void)native_system_audio::native_system_audio_stop_capture(*state_);
  }

  std::filesystem::path wav(const char* name) { return (*server_)->folder() / name; }

  // Waits (bounded) until every given process plays an active session on the default output.
  bool wait_playing(std::vector<pid_t> players) {
    auto audio = platform_->open_thread_audio();
    if (!audio) return false;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto sessions = (*audio)->default_output_sessions();
      std::size_t found = 0;
      for (pid_t player : players) {
        for (const auto& session : sessions.value_or(std::vector<platform::PlaybackSession>{})) {
          if (session.process_id && *session.process_id == static_cast<std::uint32_t>(player) &&
              session.state && *session.state == platform::PlaybackSessionState::active) {
            ++found;
            break;
          }
        }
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
  std::vector<std::int16_t> record(std::chrono::milliseconds duration, std::uint32_t rate,
                                   std::uint16_t channels, std::chrono::milliseconds settle = 300ms) {
    std::vector<std::int16_t> samples;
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
        }
      }
      std::this_thread::sleep_for(12ms);
    }
    std::size_t skip = std::size_t{rate} * channels * static_cast<std::size_t>(settle.count()) / 1000;
    if (samples.size() <= skip) return {};
    return {samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end()};
  }

  static std::optional<PulseTestServer>* server_;
  static std::string* failure_;
  std::shared_ptr<platform::AudioPlatform> platform_;
  std::shared_ptr<NativeSystemAudioState> state_;
};

std::optional<PulseTestServer>* SystemAudioIntegration::server_ = nullptr;
std::string* SystemAudioIntegration::failure_ = nullptr;

TEST_F(SystemAudioIntegration, WholeMixCarriesAnotherProcessToneAtTheSettledFormat) {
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
  EXPECT_GT(tone_amplitude(samples, 1, 44100, kOtherTone), kPresent);
  EXPECT_LT(tone_amplitude(samples, 1, 44100, kExcludedTone), kAbsent);
}

TEST_F(SystemAudioIntegration, ExclusionLeavesOutTheExcludedTreeOnly) {
  // The child of this process is the only player in its tree: it is the target.
  auto excluded = TonePlayer::play(wav("excluded.wav"), false);
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(excluded && other);
  ASSERT_TRUE(wait_playing({excluded->pid(), other->pid()}));

  auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->exclude_current_process);

  // The mix clock runs from the start; the streams join it once the sink has
  // moved to short blocks, so only the tail is judged.
  auto samples = record(4000ms, 48000, 2, 2500ms);
  ASSERT_GT(samples.size(), 48000u);
  EXPECT_GT(tone_amplitude(samples, 2, 48000, kOtherTone), kPresent);
  EXPECT_LT(tone_amplitude(samples, 2, 48000, kExcludedTone), kAbsent);
  EXPECT_TRUE(native_system_audio::native_system_audio_status(*state_)->active);
}

TEST_F(SystemAudioIntegration, ExclusionFollowsStreamsThatStartLater) {
  auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
  ASSERT_TRUE(status) << status.error();
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(other);
  ASSERT_TRUE(wait_playing({other->pid()}));
  auto samples = record(4000ms, 48000, 2, 2500ms);
  ASSERT_GT(samples.size(), 48000u);
  EXPECT_GT(tone_amplitude(samples, 2, 48000, kOtherTone), kPresent);
}

TEST_F(SystemAudioIntegration, WithoutExclusionBothTonesArePresent) {
  auto excluded = TonePlayer::play(wav("excluded.wav"), false);
  auto other = TonePlayer::play(wav("other.wav"), true);
  ASSERT_TRUE(excluded && other);
  ASSERT_TRUE(wait_playing({excluded->pid(), other->pid()}));

  auto status = native_system_audio::native_system_audio_start_capture(*state_, false, 48000, 2);
  ASSERT_TRUE(status) << status.error();
  auto samples = record(1500ms, 48000, 2);
  ASSERT_GT(samples.size(), 48000u);
  EXPECT_GT(tone_amplitude(samples, 2, 48000, kOtherTone), kPresent);
  EXPECT_GT(tone_amplitude(samples, 2, 48000, kExcludedTone), kPresent);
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
TEST_F(SystemAudioIntegration, BothModesFollowTheDeviceVolumeAndMute) {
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
      auto samples = exclude ? record(4000ms, 48000, 2, 2500ms) : record(1500ms, 48000, 2);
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
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) return false;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, output) != nullptr;
    if (::pclose(output) != 0 || !read) return false;
    std::string index(line);
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    if (index.empty()) return false;
    indexes_.push_back(index);
    return true;
  }

 private:
  std::vector<std::string> indexes_;
};

// Sound that reaches the device through a filter or virtual sink: the sink's
// own stream into the device is not recorded, the streams playing into it are,
// so our tone stays out and the other is there once, at its own level.
TEST_F(SystemAudioIntegration, FilterSinksNeitherLeakOurSoundNorDoubleTheOthers) {
  const std::string device = PulseTestServer::kSinkName;
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> modules;
    const char* sink;
  };
  const std::vector<Case> cases{
      {"remap", {{"module-remap-sink", "sink_name=t_remap", "master=" + device}}, "t_remap"},
      {"combine", {{"module-combine-sink", "sink_name=t_combine", "slaves=" + device}}, "t_combine"},
      {"echo-cancel (webrtc)",
       {{"module-null-source", "source_name=t_mic"},
        {"module-echo-cancel", "sink_name=t_ec", "source_name=t_ec_source", "sink_master=" + device,
         "source_master=t_mic", "aec_method=webrtc"}},
       "t_ec"},
      {"echo-cancel (speex)",
       {{"module-null-source", "source_name=t_mic"},
        {"module-echo-cancel", "sink_name=t_ec", "source_name=t_ec_source", "sink_master=" + device,
         "source_master=t_mic", "aec_method=speex"}},
       "t_ec"},
      {"loopback from a monitor",
       {{"module-null-sink", "sink_name=t_side"},
        {"module-loopback", "source=t_side.monitor", "sink=" + device, "latency_msec=60"}},
       "t_side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedModules modules;
    for (const auto& module : c.modules) ASSERT_TRUE(modules.load(module));
    auto excluded = TonePlayer::play(wav("excluded.wav"), false, c.sink);
    auto other = TonePlayer::play(wav("other.wav"), true, c.sink);
    ASSERT_TRUE(excluded && other);
    auto status = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    auto samples = record(4000ms, 48000, 2, 2500ms);
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    ASSERT_GT(samples.size(), 48000u);
    const double ours = tone_amplitude(samples, 2, 48000, kExcludedTone);
    const double theirs = tone_amplitude(samples, 2, 48000, kOtherTone);
    std::cerr << c.name << ": ours " << ours << ", the other " << theirs << "\n";
    EXPECT_LT(ours, kAbsent);
    // Once at 0.25: a doubled tone reads about 0.5 (0.35 or 0.1 through echo-cancel);
    // the margin below only allows for the re-timing gaps of per-stream recording.
    EXPECT_GT(theirs, 0.15);
    EXPECT_LT(theirs, 0.32);
  }
}

// A module stream fed by a real source (a microphone looped to the speakers)
// is other sound and stays in.
TEST_F(SystemAudioIntegration, LoopbackFromARealSourceStaysIn) {
  const std::string device = PulseTestServer::kSinkName;
  LoadedModules modules;
  ASSERT_TRUE(modules.load({"module-sine-source", "source_name=t_sine", "frequency=1000"}));
  ASSERT_TRUE(modules.load({"module-loopback", "source=t_sine", "sink=" + device, "latency_msec=60"}));
  for (bool exclude : {false, true}) {
    auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    auto samples = record(4000ms, 48000, 2, 2500ms);
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    ASSERT_GT(samples.size(), 48000u);
    std::cerr << (exclude ? "without our tree" : "whole mix") << ": looped source "
              << tone_amplitude(samples, 2, 48000, 1000) << "\n";
    EXPECT_GT(tone_amplitude(samples, 2, 48000, 1000), kPresent);
  }
}

bool recording_thread_exists() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  bool found = false;
  while (dirent* task = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && name == "telvanor-system") found = true;
  }
  ::closedir(tasks);
  return found;
}

TEST_F(SystemAudioIntegration, StopEndsTheRecordingThreadPromptly) {
  for (bool exclude : {true, false}) {
    auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(recording_thread_exists());
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
    // Generous: only a hang fails this.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_FALSE(recording_thread_exists());
    EXPECT_FALSE(native_system_audio::native_system_audio_status(*state_)->active);
  }
}

// Holds the test's server stopped (SIGSTOP) until it goes out of scope.
class StalledServer {
 public:
  explicit StalledServer(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  StalledServer(const StalledServer&) = delete;
  StalledServer& operator=(const StalledServer&) = delete;
  ~StalledServer() { ::kill(pid_, SIGCONT); }

 private:
  pid_t pid_;
};

TEST_F(SystemAudioIntegration, StopReturnsPromptlyWhileTheServerIsStalled) {
  for (bool exclude : {false, true}) {
    SCOPED_TRACE(exclude ? "without our tree" : "whole mix");
    auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, 48000, 2);
    ASSERT_TRUE(status) << status.error();
    std::chrono::steady_clock::duration took{};
    {
      StalledServer stalled((*server_)->pid());
      std::this_thread::sleep_for(300ms);  // the recording thread is waiting for sound now
      auto before = std::chrono::steady_clock::now();
      ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
      took = std::chrono::steady_clock::now() - before;
      // Status takes the state's lock: it must be free again while the server is still stalled.
      auto after = std::chrono::steady_clock::now();
      EXPECT_FALSE(native_system_audio::native_system_audio_status(*state_)->active);
      EXPECT_LT(std::chrono::steady_clock::now() - after, 100ms);
    }
    // One 200 ms wait plus a packet; the bound only catches a stop that waits for the server.
    EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(recording_thread_exists());
    std::cerr << (exclude ? "exclusion" : "whole mix") << " stop against a stalled server: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

TEST_F(SystemAudioIntegration, UnreachableServerIsASetupFailure) {
  std::string saved = ::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + ((*server_)->folder() / "absent").string()).c_str(), 1);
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
TEST(SystemAudioServerLoss, RecordingEndsWithTheReadSentence) {
  for (bool exclude : {false, true}) {
    std::string why;
    auto server = PulseTestServer::start(why);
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
