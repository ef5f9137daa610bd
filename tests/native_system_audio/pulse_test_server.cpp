/*
 * Runs a private PulseAudio server in a temporary folder for the audio tests, plays tones into it,
 * and measures tones in recorded PCM. start forks the server with an environment confined to that
 * folder and points this process's PULSE_SERVER and PULSE_RUNTIME_PATH at it. It then polls until
 * pactl answers and makes the null sink the default; the destructor stops the process and deletes
 * the folder. TonePlayer runs paplay either as a direct child or, when detached, as a grandchild
 * in a new session. The tone helpers measure one frequency over 100 ms windows, and every wait on
 * a child process has a time bound.
 */
#include "pulse_test_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

namespace system_audio_test {
namespace {

using namespace std::chrono_literals;

// Writes the value little-endian, lowest byte first, as the WAV header fields require.
void put_u32(std::ofstream& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_u16(std::ofstream& out, std::uint16_t value) {
  out.put(static_cast<char>(value & 0xFF));
  out.put(static_cast<char>(value >> 8));
}

// The pointers alias the strings' own storage, so `arguments` must stay alive and unchanged while
// argv is used. The trailing nullptr ends the list, as exec requires.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

// Tries each ':'-separated PATH entry in order. When PATH is unset, it searches /usr/bin and then
// /bin.
std::string find_program(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  // Using <= lets the entry after the last ':' be tried; an empty entry produces "/" + name.
  while (from <= folders.size()) {
    std::size_t to = folders.find(':', from);
    if (to == std::string::npos) to = folders.size();
    std::string candidate = folders.substr(from, to - from) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  // Gives back the name unchanged when no folder holds an executable by that name.
  return name;
}

// Keeps each KEY=value entry of this process unless its key is removed or changed, then appends
// the changes. A changed key therefore appears once, at the end: HOME=/a with the change {HOME,
// /t} leaves only HOME=/t.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes,
                                          const std::vector<std::string>& removed) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // An entry without '=' uses its whole text as the key, because find returns npos and substr
    // takes the rest.
    std::string key = text.substr(0, text.find('='));
    bool drop = std::find(removed.begin(), removed.end(), key) != removed.end();
    for (const auto& change : changes) drop = drop || change.first == key;
    if (!drop) out.push_back(text);
  }
  for (const auto& change : changes) out.push_back(change.first + "=" + change.second);
  return out;
}

// Polls with WNOHANG every 10 ms until the deadline. A waitpid error also counts as ended; in that
// case status receives 0.
bool wait_exit(pid_t pid, std::chrono::milliseconds bound, int* status) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    int local = 0;
    pid_t done = ::waitpid(pid, &local, WNOHANG);
    if (done == pid || done < 0) {
      if (status) *status = local;
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t spawn_logged(std::vector<std::string> arguments, std::vector<std::string> environment,
                   const std::filesystem::path& log) {
  // Everything the child needs, including the log path string, is built before fork. After fork
  // the child only opens, duplicates and execs.
  auto argv = argv_of(arguments);
  auto envp = argv_of(environment);
  const std::string log_path = log.string();
  pid_t pid = ::fork();
  // The parent returns here with the child's pid, or with -1 when fork failed.
  if (pid != 0) return pid;
  // stdout and stderr both go to the log, which is truncated on each start. If open fails, the
  // child keeps its inherited outputs; exit code 127 marks a failed exec.
  int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// Runs the program with its output discarded and waits up to 20 s. A program still running then is
// killed, reaped and reported as -1, and so is one ended by a signal.
int run_program(const std::vector<std::string>& arguments) {
  std::vector<std::string> copy = arguments;
  copy[0] = find_program(copy[0]);
  auto argv = argv_of(copy);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (!wait_exit(pid, 20s, &status)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<PulseTestServer> PulseTestServer::start(std::string& why) {
  // mkdtemp rewrites the X's in place, so afterwards `pattern` holds the name of the folder it
  // created.
  char pattern[] = "/tmp/telvanor-pulse-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    why = "mkdtemp failed";
    return std::nullopt;
  }
  std::filesystem::path folder(pattern);
  std::filesystem::create_directories(folder / "runtime");
  // The server listens on a Unix socket named native inside the folder; server_address gives the
  // same path with a unix: prefix.
  const std::string socket = (folder / "native").string();

  // The server stays in the foreground and never exits when idle. -n skips the default
  // configuration, and logging goes to stderr so the log file catches it. auth-anonymous=1 lets
  // pactl and paplay connect without a cookie.
  std::vector<std::string> arguments{
      find_program("pulseaudio"), "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
      "--realtime=no", "--high-priority=no", "--log-target=stderr",
      "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
      // A sound card's sink gives a new recording its sound as soon as the recording asks for a short
      // latency (it rewinds); a null sink that may rewind holds it back for up to its whole render
      // block instead, so the test sink takes no rewinds, as a card's sink behaves once it has.
      std::string("--load=module-null-sink sink_name=") + kSinkName + " rate=48000 channels=2 norewinds=1"};
  // HOME, the XDG folders and PULSE_RUNTIME_PATH all point into the temporary folder, so the
  // server keeps its files there.
  std::vector<std::string> environment =
      environment_with({{"HOME", folder.string()},
                        {"XDG_RUNTIME_DIR", folder.string()},
                        {"XDG_CONFIG_HOME", folder.string()},
                        {"PULSE_RUNTIME_PATH", (folder / "runtime").string()}},
                       // Without a bus or a display to start one on, each server keeps to itself:
                       // servers on a shared bus would fight over its one name.
                       {"DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "DISPLAY"});
  pid_t pid = spawn_logged(std::move(arguments), std::move(environment), folder / "pulseaudio.log");
  if (pid < 0) {
    why = "fork failed";
    return std::nullopt;
  }

  // From here on, `server` owns the folder and the pid, so each failing return below stops the
  // process and removes the folder through the destructor.
  PulseTestServer server(folder, pid);
  ::setenv("PULSE_SERVER", server.server_address().c_str(), 1);
  ::setenv("PULSE_RUNTIME_PATH", (folder / "runtime").c_str(), 1);
  // The environment was set before this loop because pactl, run below, reaches the server through
  // PULSE_SERVER.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      // The exited server has already been reaped, so pid_ = -1 keeps the destructor from
      // signalling or waiting on a pid that is gone.
      server.pid_ = -1;
      why = "pulseaudio ended at start; see " + (folder / "pulseaudio.log").string();
      return std::nullopt;
    }
    // The socket file existing does not show that the server answers requests, so success also
    // needs pactl info to exit with 0.
    if (std::filesystem::exists(socket) && run_program({"pactl", "info"}) == 0) {
      if (run_program({"pactl", "set-default-sink", kSinkName}) != 0) {
        why = "pactl set-default-sink failed";
        return std::nullopt;
      }
      return server;
    }
    std::this_thread::sleep_for(50ms);
  }
  why = "pulseaudio did not answer in time";
  return std::nullopt;
}

// Taking the pid leaves -1 behind, so a moved-from object never signals the server.
PulseTestServer::PulseTestServer(PulseTestServer&& other) noexcept
    : folder_(std::move(other.folder_)), pid_(std::exchange(other.pid_, -1)) {}

// Sends SIGTERM and allows 5 s for the server to end before SIGKILL. The folder is then removed
// with errors ignored, so the destructor cannot throw.
PulseTestServer::~PulseTestServer() {
  if (folder_.empty()) return;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!wait_exit(pid_, 5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PulseTestServer::server_address() const {
  return "unix:" + (folder_ / "native").string();
}

void write_tone_wav(const std::filesystem::path& path, double frequency, double seconds, std::uint32_t rate) {
  // 16-bit stereo makes each frame 4 bytes. For example, 1 s at 48000 Hz gives 48000 frames and
  // 192000 data bytes, so the RIFF size is 36 + 192000 = 192036.
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_bytes = frames * 4;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put_u32(out, 36 + data_bytes);
  out.write("WAVEfmt ", 8);
  // The 16-byte fmt chunk holds format 1, 2 channels, the rate, a byte rate of rate*4, a block
  // align of 4 and 16 bits per sample.
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 2);
  put_u32(out, rate);
  put_u32(out, rate * 4);
  put_u16(out, 4);
  put_u16(out, 16);
  out.write("data", 4);
  put_u32(out, data_bytes);
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    // The peak is 0.25 of full scale, about 8192 after scaling, and the same sample is written to
    // both channels.
    double value = 0.25 * std::sin(2 * std::numbers::pi * frequency * frame / rate);
    auto sample = static_cast<std::int16_t>(std::lround(value * 32767));
    put_u16(out, static_cast<std::uint16_t>(sample));
    put_u16(out, static_cast<std::uint16_t>(sample));
  }
}

// When not detached, the forked child execs paplay itself. When detached, the child starts a new
// session, forks the player, sends its pid back through the pipe, and exits at once.
std::optional<TonePlayer> TonePlayer::play(const std::filesystem::path& wav, bool detached,
                                           const std::string& device,
                                           std::optional<std::chrono::milliseconds> buffer) {
  std::vector<std::string> arguments{find_program("paplay"), "--device=" + device};
  if (buffer) arguments.push_back("--latency-msec=" + std::to_string(buffer->count()));
  arguments.push_back(wav.string());
  auto argv = argv_of(arguments);
  int report[2];
  // The pipe is only needed to learn the grandchild's pid.
  if (detached && ::pipe(report) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    if (detached) {
      // The grandchild plays; its parent ends at once, so it is not in our tree.
      ::close(report[0]);
      ::setsid();
      pid_t player = ::fork();
      if (player != 0) {
        (void)!::write(report[1], &player, sizeof(player));
        ::_exit(0);
      }
      ::close(report[1]);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // child_ = true makes the destructor reap the player. A detached player is not our child, so it
  // is killed but never waited on.
  if (!detached) return TonePlayer(pid, true);
  ::close(report[1]);
  pid_t player = -1;
  ssize_t got = ::read(report[0], &player, sizeof(player));
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  if (got != sizeof(player) || player <= 0) return std::nullopt;
  return TonePlayer(player, false);
}

TonePlayer::~TonePlayer() {
  // A pid that is not positive means no player is owned: it never started or was moved away.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  if (child_) ::waitpid(pid_, nullptr, 0);
}

// Runs the recursion over every channels-th sample, scaled to [-1, 1), and turns the final power
// into 2*sqrt(power)/count. For a sine of amplitude A near the frequency, that is about A, so the
// tone written above reads about 0.25.
double tone_amplitude(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate,
                      double frequency) {
  // Goertzel filter on the first channel.
  const std::size_t count = samples.size() / channels;
  // With fewer samples than one frame there is nothing to measure, and returning 0 avoids dividing
  // by a count of zero.
  if (count == 0) return 0;
  const double omega = 2 * std::numbers::pi * frequency / rate;
  const double coefficient = 2 * std::cos(omega);
  double previous = 0, before = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double current = samples[i * channels] / 32768.0 + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  double power = previous * previous + before * before - coefficient * previous * before;
  // The max with 0 keeps rounding error from handing sqrt a slightly negative power.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

namespace {

// The amplitude of `frequency` in each 100 ms window, in order.
std::vector<double> window_amplitudes(const std::vector<std::int16_t>& samples, std::uint16_t channels,
                                      std::uint32_t rate, double frequency) {
  // One window is a tenth of a second of interleaved samples: 48000 Hz stereo gives 9600. A
  // trailing part shorter than a window is skipped, and window > 0 stops the loop when a rate
  // below 10 would make the window empty.
  const std::size_t window = std::size_t{rate} / 10 * channels;
  std::vector<double> levels;
  for (std::size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
    std::vector<std::int16_t> part(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                   samples.begin() + static_cast<std::ptrdiff_t>(at + window));
    levels.push_back(tone_amplitude(part, channels, rate, frequency));
  }
  return levels;
}

// Takes the element at index size/2, which is the upper middle for an even count, and 0 when there
// are no values. nth_element only partly orders its copy.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

}  // namespace

double tone_level(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate,
                  double frequency) {
  return median(window_amplitudes(samples, channels, rate, frequency));
}

double tone_amplitude_where(const std::vector<std::int16_t>& samples, std::uint16_t channels,
                            std::uint32_t rate, double frequency, double playing) {
  // Windows are chosen by the `playing` tone: those at or above half its median level count, and
  // `frequency` is averaged over just those. For example, playing levels 0.2, 0.2, 0, 0.2 give a
  // median of 0.2 and a floor of 0.1, so three windows count.
  const std::vector<double> sound = window_amplitudes(samples, channels, rate, playing);
  const std::vector<double> measured = window_amplitudes(samples, channels, rate, frequency);
  const double floor = median(sound) / 2;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    // A floor of 0 means the median window holds none of the playing tone, so no window counts.
    if (floor <= 0 || sound[i] < floor) continue;
    sum += measured[i];
    ++count;
  }
  // With no window where it plays, the recording says nothing of what is absent.
  return count == 0 ? 1.0 : sum / static_cast<double>(count);
}

// Puts pactl's resolved path before the arguments; pactl reaches the server through the
// PULSE_SERVER that start set.
int pactl(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{find_program("pactl")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_program(command);
}

}  // namespace system_audio_test
