#pragma once
// The headless sound servers the integration tests run on: the PulseAudio
// daemon, or PipeWire with its session manager and its PulseAudio protocol
// server. Either way the PulseAudio tools (pactl, paplay) reach it through
// PULSE_SERVER, and a null sink named PulseTestServer::kSinkName is the
// default output, the "device".

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pulse_test_server.hpp"

namespace system_audio_test {

enum class SoundServerKind { kPulseaudio, kPipewire };

const char* name_of(SoundServerKind kind);
// How test names and failures show the kind.
inline void PrintTo(SoundServerKind kind, std::ostream* out) {
  *out << name_of(kind);
}

class TestSoundServer {
 public:
  // Nothing when the server could not be started; `why` then says why.
  static std::unique_ptr<TestSoundServer> start(SoundServerKind kind, std::string& why);
  virtual ~TestSoundServer() = default;

  virtual SoundServerKind kind() const = 0;
  virtual const std::filesystem::path& folder() const = 0;
  // The server's processes, for tests that stall them all (SIGSTOP).
  virtual std::vector<pid_t> pids() const = 0;
};

// A PipeWire server (pipewire, wireplumber, pipewire-pulse) in a private
// runtime folder, with this process's environment pointed at it.
class PipeWireTestServer final : public TestSoundServer {
 public:
  static std::unique_ptr<PipeWireTestServer> start(std::string& why);
  ~PipeWireTestServer() override;
  PipeWireTestServer(const PipeWireTestServer&) = delete;
  PipeWireTestServer& operator=(const PipeWireTestServer&) = delete;

  SoundServerKind kind() const override { return SoundServerKind::kPipewire; }
  const std::filesystem::path& folder() const override { return folder_; }
  std::vector<pid_t> pids() const override { return pids_; }

 private:
  explicit PipeWireTestServer(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
  std::vector<pid_t> pids_;  // in start order
};

// What a command prints, or nothing when it fails.
std::string output_of(const std::string& command);
// The first line of what a command prints, or nothing when it fails.
std::string first_line_of(const std::string& command);

}  // namespace system_audio_test
