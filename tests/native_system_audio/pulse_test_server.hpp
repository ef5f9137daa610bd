#pragma once
// A private headless PulseAudio server for tests and benchmarks: one null sink
// (the default output), a socket in a temporary folder, and the environment of
// this process pointed at it. Stopped and removed on destruction.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace system_audio_test {

class PulseTestServer {
 public:
  static constexpr const char* kSinkName = "telvanor_test_sink";

  // Nothing when the server could not be started; `why` then says why.
  static std::optional<PulseTestServer> start(std::string& why);
  PulseTestServer(PulseTestServer&& other) noexcept;
  PulseTestServer& operator=(PulseTestServer&&) = delete;
  ~PulseTestServer();

  const std::filesystem::path& folder() const { return folder_; }
  std::string server_address() const;
  // The server's process, for tests that stall it (SIGSTOP) and resume it.
  pid_t pid() const { return pid_; }

 private:
  PulseTestServer(std::filesystem::path folder, pid_t pid) : folder_(std::move(folder)), pid_(pid) {}
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

// Writes a 16-bit stereo WAV file holding a sine tone.
void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds,
                    std::uint32_t rate = 48000);

// A tone player (paplay) started as a child of this process.
class TonePlayer {
 public:
  // detached: the player is re-parented away from this process (not in its tree).
  // device: the sink it plays into (the test sink unless given).
  // buffer: how much sound the player keeps queued in the server; none:
  // paplay's own 2 s. Browsers and call clients keep tens of milliseconds.
  static std::optional<TonePlayer> play(const std::filesystem::path& wav, bool detached,
                                        const std::string& device = PulseTestServer::kSinkName,
                                        std::optional<std::chrono::milliseconds> buffer = std::nullopt);
  TonePlayer(TonePlayer&& other) noexcept : pid_(std::exchange(other.pid_, -1)), child_(other.child_) {}
  TonePlayer& operator=(TonePlayer&&) = delete;
  ~TonePlayer();
  pid_t pid() const { return pid_; }

 private:
  TonePlayer(pid_t pid, bool child) : pid_(pid), child_(child) {}
  pid_t pid_ = -1;
  bool child_ = true;
};

// Amplitude (0 to 1) of `frequency` in one channel of interleaved 16-bit PCM.
double tone_amplitude(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate,
                      double frequency);

// The level of `frequency` where it plays: the median of its amplitude over
// 100 ms windows, so a short gap in the sound does not read as a lower level.
double tone_level(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate,
                  double frequency);

// The mean amplitude of `frequency` over the 100 ms windows where `playing`
// plays (at half its level or more): what leaks in beside a sound, judged where
// that sound is recorded, so gaps in the recording neither hide nor fake it.
// 1 when `playing` is nowhere (nothing to judge by).
double tone_amplitude_where(const std::vector<std::int16_t>& samples, std::uint16_t channels,
                            std::uint32_t rate, double frequency, double playing);

// A program's full path from PATH (the name itself when not found).
std::string find_program(const std::string& name);
// This process's environment with `changes` made and `removed` left out.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes,
                                          const std::vector<std::string>& removed);
// Waits (bounded) for a child to end; true when it has.
bool wait_exit(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr);
// Starts a program (a full path) with its own environment, its output in
// `log`. Everything is prepared before fork: the child only calls
// async-signal-safe functions, since other threads may hold the allocator.
pid_t spawn_logged(std::vector<std::string> arguments, std::vector<std::string> environment,
                   const std::filesystem::path& log);

// Runs a program and waits for it; its exit status, or -1.
int run_program(const std::vector<std::string>& arguments);

// Runs the server's control tool (pactl) against the server this process uses.
int pactl(const std::vector<std::string>& arguments);

}  // namespace system_audio_test
