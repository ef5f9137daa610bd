// The four system-audio commands over a fake audio port.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/base64.hpp"
#include "fake_audio_platform.hpp"
#include "native_system_audio/system_audio_commands.hpp"
#include "thread_names.hpp"

namespace {

using namespace std::chrono_literals;
using native_system_audio::NativeSystemAudioChunk;
using native_system_audio::NativeSystemAudioState;
using native_system_audio::NativeSystemAudioStatus;
using system_audio_test::FakeAudioPlatform;
using system_audio_test::numbered_frames;
using system_audio_test::SetupStep;

// The note shown before any start and again after each stop.
const std::string kDefaultNote =
    "Capture système Windows native active avec exclusion du processus Telvanor quand le mode process "
    "loopback "
    "est disponible.";
// The note after a start that excludes this process; kNoExclusionNote follows a start that does
// not.
const std::string kExclusionNote =
    "Capture système Windows lancée. Le mix inclut le son du PC et exclut le rendu audio Telvanor/WebView2 "
    "de "
    "l\u2019appel vocal quand il est détecté.";
const std::string kNoExclusionNote = "Capture système Windows lancée sans exclusion de processus.";
// Both the error returned and the note kept when the recording thread does not report within the
// start wait.
const std::string kTimeout = "Le backend audio natif Windows a dépassé le délai de démarrage.";

// Each test gets its own fake platform and a state whose start wait is 300 ms. The destructor
// stops capture, so no recording thread outlives its test.
class SystemAudioCommands : public ::testing::Test {
 protected:
  SystemAudioCommands()
      : platform_(std::make_shared<FakeAudioPlatform>()),
        state_(std::make_shared<NativeSystemAudioState>(platform_, 300ms)) {}
  ~SystemAudioCommands() override { (void)native_system_audio::native_system_audio_stop_capture(*state_); }

  // A failed start fails the test with its error text, then returns a default status so the test
  // can go on.
  NativeSystemAudioStatus start(std::optional<bool> exclude = std::nullopt,
                                std::optional<std::uint32_t> rate = std::nullopt,
                                std::optional<std::uint16_t> channels = std::nullopt) {
    auto status = native_system_audio::native_system_audio_start_capture(*state_, exclude, rate, channels);
    EXPECT_TRUE(status.has_value()) << status.error();
    return status.value_or(NativeSystemAudioStatus{});
  }
  // value() throws if the command answers an error, and the exception fails the test.
  NativeSystemAudioStatus status() {
    return native_system_audio::native_system_audio_status(*state_).value();
  }
  std::optional<NativeSystemAudioChunk> read() {
    return native_system_audio::native_system_audio_read_chunk(*state_).value();
  }
  // Feeds one packet and waits until the recording thread has moved it to the shared buffer.
  void feed(std::vector<std::uint8_t> bytes) {
    // The count is read under the fake's mutex before pushing, so the wait below is for this
    // packet's release and not an earlier one.
    int released = 0;
    {
      std::lock_guard hold(platform_->log().mutex);
      released = platform_->log().released_packets;
    }
    platform_->push_packet(std::move(bytes));
    ASSERT_TRUE(platform_->wait_released(released + 1));
  }
  // Waits (bounded) until a status shows the recording as ended.
  NativeSystemAudioStatus status_once_ended() {
    // Polls every 5 ms for up to 5 s. It returns the last status even if it is still active, so
    // the caller's expectation is what fails.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    NativeSystemAudioStatus current = status();
    while (current.active && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      current = status();
    }
    return current;
  }

  std::shared_ptr<FakeAudioPlatform> platform_;
  std::shared_ptr<NativeSystemAudioState> state_;
};

// to_json must emit the keys in exactly this order. With nothing started, read gives no chunk and
// stop still succeeds.
TEST_F(SystemAudioCommands, BeforeAnyStartStatusReadAndStopAnswerTheInitialState) {
  auto answer = native_system_audio::native_system_audio_status(*state_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(native_system_audio::to_json(*answer).dump(),
            fw::OrderedJson({{"active", false},
                             {"supported", true},
                             {"backend", "windows-wasapi-process-loopback"},
                             {"excludeCurrentProcess", true},
                             {"sampleRate", 44100},
                             {"channels", 2},
                             {"note", kDefaultNote}})
                .dump());
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
}

TEST_F(SystemAudioCommands, MadeStateStartsFromTheInitialValues) {
  auto made = native_system_audio::make_native_system_audio_state(platform_);
  auto answer = native_system_audio::native_system_audio_status(*made);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->active);
  EXPECT_EQ(answer->note, kDefaultNote);
  // A made state waits 4 s for a start, unlike the fixture's 300 ms.
  EXPECT_EQ(made->start_timeout, 4s);
}

// The start arguments, where nullopt means the argument was omitted, and the values start settles
// them to.
struct SettlingCase {
  std::optional<bool> exclude;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint16_t> channels;
  bool settled_exclude;
  std::uint32_t settled_rate;
  std::uint16_t settled_channels;
};

class SystemAudioSettling : public SystemAudioCommands, public ::testing::WithParamInterface<SettlingCase> {};

TEST_P(SystemAudioSettling, StartSettlesItsArguments) {
  const SettlingCase& c = GetParam();
  NativeSystemAudioStatus answer = start(c.exclude, c.rate, c.channels);
  EXPECT_TRUE(answer.active);
  EXPECT_EQ(answer.exclude_current_process, c.settled_exclude);
  EXPECT_EQ(answer.sample_rate, c.settled_rate);
  EXPECT_EQ(answer.channels, c.settled_channels);
  EXPECT_EQ(answer.note, c.settled_exclude ? kExclusionNote : kNoExclusionNote);
  std::lock_guard hold(platform_->log().mutex);
  ASSERT_TRUE(platform_->log().format);
  EXPECT_EQ(platform_->log().format->sample_rate, c.settled_rate);
  EXPECT_EQ(platform_->log().format->channels, c.settled_channels);
  EXPECT_EQ(platform_->log().opened_output_loopback, !c.settled_exclude);
  EXPECT_EQ(platform_->log().excluded_target.has_value(), c.settled_exclude);
}

// Omitted values give exclusion on, 44100 Hz and 2 channels. Rates are brought into 8000 to 48000,
// so 0 and 4000 become 8000 and 96000 becomes 48000. Channels 0 becomes 1 and 6 becomes 2.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SystemAudioSettling,
    ::testing::Values(SettlingCase{std::nullopt, std::nullopt, std::nullopt, true, 44100, 2},
                      SettlingCase{false, 0, 0, false, 8000, 1}, SettlingCase{true, 4000, 1, true, 8000, 1},
                      SettlingCase{std::nullopt, 8000, 6, true, 8000, 2},
                      SettlingCase{false, 96000, std::nullopt, false, 48000, 2},
                      SettlingCase{true, 48000, 2, true, 48000, 2}));

TEST_F(SystemAudioCommands, ExclusionLeavesOutTheOwnTreeWhenNothingPlays) {
  // With no playback sessions listed, exclusion targets this process's own id.
  platform_->process_table().own_id = 4242;
  start(true);
  std::lock_guard hold(platform_->log().mutex);
  EXPECT_EQ(platform_->log().excluded_target, 4242u);
}

TEST_F(SystemAudioCommands, ExclusionLeavesOutTheWebViewBelowTheClient) {
  platform_->process_table().own_id = 100;
  // Pid 200 is a child of this process (100) with an active playback session, so exclusion targets
  // 200 rather than 100.
  platform_->process_table().entries = {{100, 1, "telvanor.exe"}, {200, 100, "msedgewebview2.exe"}};
  platform_->log().sessions =
      std::vector<platform::PlaybackSession>{{platform::PlaybackSessionState::kActive, 200u}};
  start(true);
  std::lock_guard hold(platform_->log().mutex);
  EXPECT_EQ(platform_->log().excluded_target, 200u);
}

TEST_F(SystemAudioCommands, ChunksHoldAtMostFortyMillisecondsAt48000Stereo) {
  start(true, 48000, 2);
  EXPECT_EQ(read(), std::nullopt);                                // nothing arrived yet
  // A chunk holds at most 40 ms, which is 1920 frames at 48000 Hz. So 4800 frames come out as 1920
  // + 1920 + 960 frames of 4 bytes each, and joined together they equal the input.
  std::vector<std::uint8_t> sound = numbered_frames(0, 4800, 2);  // 100 ms
  feed(sound);

  std::vector<std::uint32_t> frames;
  std::vector<std::uint8_t> handed_out;
  while (auto chunk = read()) {
    EXPECT_EQ(chunk->sample_rate, 48000u);
    EXPECT_EQ(chunk->channels, 2);
    frames.push_back(chunk->frame_count);
    auto bytes = base::base64_decode(chunk->pcm_base64);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), chunk->frame_count * 4u);
    handed_out.insert(handed_out.end(), bytes->begin(), bytes->end());
  }
  EXPECT_EQ(frames, (std::vector<std::uint32_t>{1920, 1920, 960}));
  EXPECT_EQ(handed_out, sound);
}

// 40 ms at 44100 Hz is 1764 frames, 3528 bytes in mono. The other 2000 - 1764 = 236 frames come in
// the next chunk.
TEST_F(SystemAudioCommands, FullChunkAt44100MonoIs1764Frames) {
  start(false, 44100, 1);
  feed(numbered_frames(0, 2000, 1));
  auto chunk = read();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->frame_count, 1764u);
  EXPECT_EQ(base::base64_decode(chunk->pcm_base64)->size(), 3528u);
  auto json = native_system_audio::to_json(*chunk);
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"sequence", "sampleRate", "channels", "frameCount", "pcmBase64"}));
  EXPECT_EQ(read()->frame_count, 236u);
}

TEST_F(SystemAudioCommands, ChunkSequenceGoesOnAcrossStartsAndStops) {
  // 800 frames at 8000 Hz hold two full 320-frame chunks, numbered 1 and 2. The sequence counter
  // belongs to the state, so chunks after each restart go on with 3 and then 4.
  start(true, 8000, 1);
  feed(numbered_frames(0, 800, 1));
  EXPECT_EQ(read()->sequence, 1u);
  EXPECT_EQ(read()->sequence, 2u);

  // A start while recording stops the running thread first; its buffer is dropped.
  feed(numbered_frames(0, 800, 1));
  // The restart drops the 160 frames left unread and the 800 just fed, so the next read is empty.
  start(true, 8000, 1);
  EXPECT_TRUE(platform_->wait_stops(1));
  EXPECT_EQ(read(), std::nullopt);
  feed(numbered_frames(0, 320, 1));
  EXPECT_EQ(read()->sequence, 3u);

  ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
  EXPECT_EQ(read(), std::nullopt);
  start(false, 8000, 1);
  feed(numbered_frames(0, 320, 1));
  EXPECT_EQ(read()->sequence, 4u);
}

TEST_F(SystemAudioCommands, BufferKeepsTheLatestFourSeconds) {
  start(true, 8000, 1);
  // Five seconds of numbered frames, half a second a packet, nothing read meanwhile.
  for (std::uint32_t first = 0; first < 40000; first += 4000) feed(numbered_frames(first, 4000, 1));
  std::vector<std::uint8_t> kept;
  while (auto chunk = read()) {
    auto bytes = base::base64_decode(chunk->pcm_base64);
    kept.insert(kept.end(), bytes->begin(), bytes->end());
  }
  // Four seconds at 8000 Hz is 32000 frames of 2 bytes, which is 64000 bytes. These are the frames
  // numbered from 8000, because the first 8000 were dropped.
  EXPECT_EQ(kept.size(), 8000u * 2 * 4);
  EXPECT_EQ(kept, numbered_frames(8000, 32000, 1));  // starts with the oldest of the last four seconds
}

TEST_F(SystemAudioCommands, StartWhoseThreadDoesNotReportTimesOut) {
  // The fake's set-up takes 900 ms, so start gives up after 300 ms. It still joins the thread,
  // which is why both starts and stops read 1.
  platform_->log().setup_delay = 900ms;  // longer than this state's 300 ms wait
  auto answer = native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kTimeout);
  // The thread was joined: it finished its set-up, then ended without recording.
  {
    std::lock_guard hold(platform_->log().mutex);
    EXPECT_EQ(platform_->log().starts, 1);
    EXPECT_EQ(platform_->log().stops, 1);
  }
  NativeSystemAudioStatus after = status();
  EXPECT_FALSE(after.active);
  EXPECT_EQ(after.note, kTimeout);
  // Settings of a failed start are not kept.
  EXPECT_EQ(after.sample_rate, 44100u);
  EXPECT_EQ(read(), std::nullopt);
}

// The set-up step the fake fails, whether exclusion is asked for, and the expected sentence: a
// step-specific text followed by the fake's failure text.
struct SetupFailureCase {
  SetupStep step;
  bool exclude;
  std::string sentence;
};

class SystemAudioSetupFailure : public SystemAudioCommands,
                                public ::testing::WithParamInterface<SetupFailureCase> {};

// After a failure, status keeps the default 44100 Hz stereo and not the 16000 Hz mono requested,
// and holds no chunk.
TEST_P(SystemAudioSetupFailure, AnswersTheStepSentenceAndKeepsItAsNote) {
  platform_->process_table().own_id = 31337;
  platform_->log().failing_step = GetParam().step;
  platform_->log().failure_text = "Accès refusé.";
  auto answer = native_system_audio::native_system_audio_start_capture(*state_, GetParam().exclude, 16000, 1);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().sentence);
  NativeSystemAudioStatus after = status();
  EXPECT_FALSE(after.active);
  EXPECT_EQ(after.note, GetParam().sentence);
  EXPECT_EQ(after.sample_rate, 44100u);
  EXPECT_EQ(after.channels, 2);
  EXPECT_EQ(read(), std::nullopt);

  // Stop puts the default note back, also after a failure.
  ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
  EXPECT_EQ(status().note, kDefaultNote);
}

// The process-loopback sentence names the excluded pid, 31337, which is this process's own id here
// since no sessions are listed.
INSTANTIATE_TEST_SUITE_P(
    Steps, SystemAudioSetupFailure,
    ::testing::Values(
        SetupFailureCase{SetupStep::kThread, true, "Initialisation COM audio impossible : Accès refusé."},
        SetupFailureCase{
            SetupStep::kProcessLoopback, true,
            "Création du client loopback applicatif impossible pour le processus 31337 : Accès refusé."},
        SetupFailureCase{SetupStep::kOutputLoopback, false,
                         "Création du client loopback système impossible : Accès refusé."},
        SetupFailureCase{SetupStep::kInitialize, true,
                         "Initialisation du client loopback impossible : Accès refusé."},
        SetupFailureCase{SetupStep::kEvent, false,
                         "Impossible de récupérer l'événement WASAPI : Accès refusé."},
        SetupFailureCase{SetupStep::kCapture, true,
                         "Impossible de récupérer le client de capture audio : Accès refusé."},
        SetupFailureCase{SetupStep::kStart, false,
                         "Impossible de démarrer la capture audio système : Accès refusé."}));

// The failed start asked for exclusion at 48000 Hz stereo, yet status keeps the earlier start's
// 16000 Hz mono without exclusion.
TEST_F(SystemAudioCommands, FailedStartKeepsTheEarlierSettings) {
  start(false, 16000, 1);
  platform_->log().failing_step = SetupStep::kStart;
  ASSERT_FALSE(native_system_audio::native_system_audio_start_capture(*state_, true, 48000, 2));
  NativeSystemAudioStatus after = status();
  EXPECT_FALSE(after.active);
  EXPECT_FALSE(after.exclude_current_process);
  EXPECT_EQ(after.sample_rate, 16000u);
  EXPECT_EQ(after.channels, 1);
}

struct ReadFailureCase {
  bool size_fails;
  std::string sentence;
};

class SystemAudioReadFailure : public SystemAudioCommands,
                               public ::testing::WithParamInterface<ReadFailureCase> {};

// After one good packet, the fake is set to fail either the size query or the read, and given one
// more packet. Notifying the fake's condition variable lets the recording thread reach that
// failure; the thread ends and its sentence becomes the note.
TEST_P(SystemAudioReadFailure, RecordingThatFailsIsReapedWithItsSentence) {
  start(true, 8000, 1);
  feed(numbered_frames(0, 800, 1));
  {
    std::lock_guard hold(platform_->log().mutex);
    (GetParam().size_fails ? platform_->log().packet_size_failure : platform_->log().packet_read_failure) =
        "Périphérique retiré.";
    platform_->log().packets.push_back(numbered_frames(0, 10, 1));
  }
  platform_->log().changed.notify_all();
  NativeSystemAudioStatus after = status_once_ended();
  EXPECT_FALSE(after.active);
  EXPECT_EQ(after.note, GetParam().sentence);
  // The ended recording's sound goes with it.
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(read(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SystemAudioReadFailure,
    ::testing::Values(
        ReadFailureCase{true,
                        "Lecture de la taille du prochain paquet audio impossible : Périphérique retiré."},
        ReadFailureCase{false, "Lecture des paquets audio système impossible : Périphérique retiré."}));

TEST_F(SystemAudioCommands, StopEndsTheRecordingAndResetsTheNote) {
  start(false);
  // Exactly one thread carries this name while recording.
  EXPECT_EQ(system_audio_test::threads_named("telvanor-system"), 1);
  EXPECT_EQ(status().note, kNoExclusionNote);
  ASSERT_TRUE(native_system_audio::native_system_audio_stop_capture(*state_));
  {
    // Before stop answered, the stream was stopped and the thread ran to its
    // end (its connection to the sound system closed): it was joined.
    std::lock_guard hold(platform_->log().mutex);
    EXPECT_EQ(platform_->log().stops, 1);
    EXPECT_EQ(platform_->log().systems_closed, 1);
  }
  EXPECT_TRUE(system_audio_test::wait_no_thread_named("telvanor-system"));
  NativeSystemAudioStatus after = status();
  EXPECT_FALSE(after.active);
  EXPECT_EQ(after.note, kDefaultNote);
  EXPECT_FALSE(after.exclude_current_process);  // the last successful start's setting stays
}

// With the state's data poisoned, each of the four commands answers the locked sentence instead of
// running.
TEST_F(SystemAudioCommands, PoisonedStateAnswersTheLockedSentenceForEveryCommand) {
  state_->data.poison();
  const std::string locked = "Le module audio natif est verrouillé.";
  EXPECT_EQ(native_system_audio::native_system_audio_start_capture(*state_, {}, {}, {}).error(), locked);
  EXPECT_EQ(native_system_audio::native_system_audio_stop_capture(*state_).error(), locked);
  EXPECT_EQ(native_system_audio::native_system_audio_status(*state_).error(), locked);
  EXPECT_EQ(native_system_audio::native_system_audio_read_chunk(*state_).error(), locked);
}

TEST_F(SystemAudioCommands, PoisonedBufferAnswersTheBufferSentence) {
  start(true, 8000, 1);
  {
    auto data = state_->data.lock();
    // Poisoning only the worker's shared buffer leaves the state lock usable, so read gets as far
    // as the buffer.
    data->worker->shared->buffer.poison();
  }
  auto answer = native_system_audio::native_system_audio_read_chunk(*state_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Le tampon audio natif est verrouillé.");
  // Sound arriving meanwhile is not kept without bound by the thread.
  feed(numbered_frames(0, 800, 1));
  auto data = state_->data.lock();
  EXPECT_TRUE(data->worker->shared->buffer.lock()->empty());
}

TEST_F(SystemAudioCommands, PoisonedLastErrorLeavesTheNoteAsItWas) {
  start(true, 8000, 1);
  {
    auto data = state_->data.lock();
    // With last_error poisoned, the thread's read failure has nowhere to put its sentence, so the
    // note stays the exclusion note that start set.
    data->worker->shared->last_error.poison();
  }
  {
    std::lock_guard hold(platform_->log().mutex);
    platform_->log().packet_read_failure = "Périphérique retiré.";
    platform_->log().packets.push_back(numbered_frames(0, 10, 1));
  }
  platform_->log().changed.notify_all();
  NativeSystemAudioStatus after = status_once_ended();
  EXPECT_FALSE(after.active);
  EXPECT_EQ(after.note, kExclusionNote);
}

}  // namespace
