/*
 * Starts the headless sound servers the tests run on, and stops them again. TestSoundServer::start
 * either wraps a started PulseTestServer or builds a PipeWireTestServer. The PipeWire path makes a
 * private temporary folder and launches a session bus, pipewire, wireplumber and pipewire-pulse
 * there one after another, waiting for each step to be ready. It then points this process's
 * environment at the PulseAudio protocol socket and makes a null sink the default. Every launched
 * pid is kept in start order, and the destructor stops them in reverse before removing the folder,
 * so a start that fails part way still undoes what it began.
 */
#include "test_sound_server.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace system_audio_test {
namespace {

using namespace std::chrono_literals;

// Adapts a PulseTestServer to the TestSoundServer interface. It holds the server by value, so the
// server ends with this wrapper, and its single pid is the only one reported.
class PulseSoundServer final : public TestSoundServer {
 public:
  explicit PulseSoundServer(PulseTestServer server) : server_(std::move(server)) {}
  SoundServerKind kind() const override { return SoundServerKind::kPulseaudio; }
  const std::filesystem::path& folder() const override { return server_.folder(); }
  std::vector<pid_t> pids() const override { return {server_.pid()}; }

 private:
  PulseTestServer server_;
};

// Asks the process to end with SIGTERM. Unless wait_exit reports it gone within 5 seconds, it is
// killed with SIGKILL and reaped by a blocking waitpid. A pid of zero or below is skipped, which
// is how wait_for marks a process already reaped.
void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (wait_exit(pid, 5s)) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// WNOHANG keeps this from blocking. waitpid returns the pid only once the child has exited, and
// then it has also reaped it, so the same pid must not be waited on again.
bool ended(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

// The servers' logs, for a start that failed (the folder goes with the server).
std::string logs_of(const std::filesystem::path& folder) {
  std::string text;
  std::error_code ignored;
  // With the error_code overload, an unreadable folder gives an empty range and so an empty
  // result, not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream log(entry.path());
    // Each log is preceded by a header line such as '== pipewire.log'.
    text += "== " + entry.path().filename().string() + "\n" +
            std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
  }
  return text;
}

}  // namespace

// Any kind other than kPipewire is named PulseAudio.
const char* name_of(SoundServerKind kind) {
  return kind == SoundServerKind::kPipewire ? "PipeWire" : "PulseAudio";
}

std::unique_ptr<TestSoundServer> TestSoundServer::start(SoundServerKind kind, std::string& why) {
  if (kind == SoundServerKind::kPipewire) return PipeWireTestServer::start(why);
  // When PulseTestServer::start gives an empty result, `why` is left as that call set it.
  auto server = PulseTestServer::start(why);
  if (!server) return nullptr;
  return std::make_unique<PulseSoundServer>(std::move(*server));
}

// Reads the whole standard output in 4096-byte blocks. A non-zero status from pclose discards it,
// so a failing command and one that prints nothing both give an empty string.
std::string output_of(const std::string& command) {
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return {};
  std::string text;
  char block[4096];
  while (std::size_t got = std::fread(block, 1, sizeof block, output)) text.append(block, got);
  return ::pclose(output) == 0 ? text : std::string();
}

std::string first_line_of(const std::string& command) {
  std::string text = output_of(command);
  // Keeps the text before the first newline, or all of it when there is none, then strips trailing
  // spaces: 'abc  \nxyz' gives 'abc'.
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::unique_ptr<PipeWireTestServer> PipeWireTestServer::start(std::string& why) {
  // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the path of the created folder.
  char pattern[] = "/tmp/telvanor-pipewire-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    why = "mkdtemp failed";
    return nullptr;
  }
  // The object exists before anything is launched, so every early return below runs the
  // destructor. That stops the processes launched so far and removes the folder.
  std::unique_ptr<PipeWireTestServer> server(new PipeWireTestServer(pattern));
  const std::filesystem::path& folder = server->folder_;
  // A bus of its own: the session manager needs one, and servers on a shared
  // bus would fight over its names.
  const std::filesystem::path bus = folder / "bus";
  const std::string bus_address = "unix:path=" + bus.string();
  // Every child shares one environment in which the home, runtime, config and state locations all
  // lie in the folder and the session bus is the private one.
  const std::vector<std::string> environment =
      environment_with({{"HOME", folder.string()},
                        {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                        {"XDG_RUNTIME_DIR", folder.string()},
                        {"PIPEWIRE_RUNTIME_DIR", folder.string()},
                        {"XDG_CONFIG_HOME", (folder / "config").string()},
                        {"XDG_STATE_HOME", (folder / "state").string()}},
                       {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PIPEWIRE_REMOTE", "DISPLAY"});
  const std::filesystem::path socket = folder / "pipewire-0";
  const std::filesystem::path pulse_socket = folder / "pulse" / "native";
  // Prepends the resolved program path and logs to <program>.log in the folder, which logs_of
  // reads back on failure. The pid is recorded only when spawning succeeded.
  auto launch = [&](const char* program, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), find_program(program));
    pid_t pid = spawn_logged(std::move(arguments), environment, folder / (std::string(program) + ".log"));
    if (pid > 0) server->pids_.push_back(pid);
    return pid > 0;
  };
  // Bounded wait for `ready`, failing early when one of the servers has ended.
  auto wait_for = [&](auto ready, const char* what) {
    // The 15 second bound applies to each wait separately, polled every 20 ms.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each pass first checks every launched process. One that has exited is marked -1, because
      // ended has already reaped it, and the start fails with the logs.
      for (pid_t& pid : server->pids_) {
        if (ended(pid)) {
          pid = -1;
          why = std::string("a PipeWire server ended at start:\n") + logs_of(folder);
          return false;
        }
      }
      if (ready()) return true;
      std::this_thread::sleep_for(20ms);
    }
    why = std::string("PipeWire: ") + what + " did not happen in time\n" + logs_of(folder);
    return false;
  };

  // The order matters: the bus must exist before pipewire, and pipewire's socket before the
  // session manager and pulse server that connect to it.
  if (!launch("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + bus_address})) {
    why = "fork failed";
    return nullptr;
  }
  if (!wait_for([&] { return std::filesystem::exists(bus); }, "the bus")) return nullptr;
  if (!launch("pipewire")) {
    why = "fork failed";
    return nullptr;
  }
  if (!wait_for([&] { return std::filesystem::exists(socket); }, "the socket")) return nullptr;
  if (!launch("wireplumber") || !launch("pipewire-pulse")) {
    why = "fork failed";
    return nullptr;
  }
  ::setenv("PIPEWIRE_RUNTIME_DIR", folder.c_str(), 1);
  ::unsetenv("PIPEWIRE_REMOTE");
  ::setenv("PULSE_SERVER", ("unix:" + pulse_socket.string()).c_str(), 1);
  // The environment set just above points pactl, here and in later tests, at pipewire-pulse's
  // socket. Readiness means the socket exists and pactl info succeeds.
  if (!wait_for([&] { return std::filesystem::exists(pulse_socket) && pactl({"info"}) == 0; },
                "the PulseAudio protocol")) {
    return nullptr;
  }
  // Makes the 48 kHz stereo null sink that stands in for the device.
  if (pactl({"load-module", "module-null-sink", std::string("sink_name=") + PulseTestServer::kSinkName,
             "rate=48000", "channels=2"}) != 0) {
    why = "PipeWire: the test sink could not be made";
    return nullptr;
  }
  // The sink and the default are settled by the session manager in its own time.
  if (!wait_for(
          [] {
            // Setting the default is repeated until get-default-sink reads the name back. A set
            // can succeed before the session manager has settled the sink and the default.
            return pactl({"set-default-sink", PulseTestServer::kSinkName}) == 0 &&
                   first_line_of("pactl get-default-sink") == PulseTestServer::kSinkName;
          },
          "the default sink")) {
    return nullptr;
  }
  return server;
}

PipeWireTestServer::~PipeWireTestServer() {
  // Stops processes newest first, so the clients go before pipewire and the bus goes last. Entries
  // marked -1 are skipped by stop_process, and errors while removing the folder are ignored.
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) stop_process(*pid);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace system_audio_test
