#pragma once
// One running instance per user. The first process listens on a per-user Unix
// socket named from the application identifier; a later process hands its
// arguments and working directory to it and ends before opening any window.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugin.hpp"

namespace fw {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// The folder that holds the instance socket and its lock, held open so that
// it is reached through the descriptor and never through a link swapped in
// later. Only a folder that belongs to this user and that nobody else may
// write to is accepted.
class InstanceFolder {
 public:
  // $XDG_RUNTIME_DIR when it is set; otherwise a folder of the identifier's
  // name under $XDG_STATE_HOME, else $XDG_CACHE_HOME, else ~/.local/state.
  // Where that one cannot serve (another user's or a shared runtime folder, a
  // home that cannot be written), a folder "<identifier>-<uid>" under the
  // system's temporary folder ($TMPDIR, else /tmp). The error names the cause
  // for each folder tried.
  static std::expected<InstanceFolder, std::string> for_identifier(const std::string& identifier);
  // `path` itself; with `create`, made (mode 0700) when missing.
  static std::expected<InstanceFolder, std::string> open(const std::string& path, bool create);

  InstanceFolder(InstanceFolder&& other) noexcept;
  InstanceFolder& operator=(InstanceFolder&& other) noexcept;
  InstanceFolder(const InstanceFolder&) = delete;
  InstanceFolder& operator=(const InstanceFolder&) = delete;
  ~InstanceFolder();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // The address of a socket named `name` in the folder: its plain path when
  // that fits a socket address, else the same folder through this process's
  // descriptor of it.
  std::string socket_address(std::string_view name) const;

 private:
  InstanceFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The name of the instance socket (and, with ".lock", of its lock file) in
// the folder for `identifier`.
std::string single_instance_socket_name(const std::string& identifier);

// The longest hand-over message a listener takes: room for the largest
// argument list the system lets a process start with, every byte escaped.
std::size_t max_launch_message_size();

// The launch carried by a hand-over message; nothing when it is malformed.
std::optional<SecondLaunch> parse_launch_message(std::string_view message);

enum class HandOver {
  kTaken,       // the running instance has the launch
  kNoListener,  // nobody listens: this process may become the instance
  kNotTaken,    // somebody listens but did not take it (or is another user)
};

// Sends a launch to the instance listening at `address`.
HandOver hand_over_launch(const std::string& address, const SecondLaunch& launch,
                          std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Accepts hand-overs on `address` on a thread of its own until destroyed.
// Only peers of the same user are heard.
class SingleInstanceServer {
 public:
  static std::expected<std::unique_ptr<SingleInstanceServer>, std::string> listen(
      const std::string& address, std::function<void(SecondLaunch)> on_launch);
  ~SingleInstanceServer();

 private:
  SingleInstanceServer() = default;
  void serve();
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  std::function<void(SecondLaunch)> on_launch_;
  std::unique_ptr<struct ServerThread> thread_;
};

// Either hands `launch` to the instance already running for the folder, or
// claims the folder's socket and listens on it. The claim happens under a
// lock on a file beside the socket, so that of two simultaneous first
// launches exactly one listens and the other hands over; a live instance's
// socket is never taken over.
struct InstanceClaim {
  std::unique_ptr<SingleInstanceServer> server;  // empty: the launch was handed over
};
std::expected<InstanceClaim, std::string> claim_single_instance(const InstanceFolder& folder,
                                                                const std::string& identifier,
                                                                const SecondLaunch& launch,
                                                                std::function<void(SecondLaunch)> on_launch);

// The line written to standard error, before the cause, when no folder can
// hold the instance socket and the program runs without a single instance.
inline constexpr const char* kNoSingleInstancePrefix = "running without a single instance: ";

using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The plugin: on initialise, either hands this process's launch to the running
// instance and calls `on_handed_over` (default: end the process with code 0),
// or starts listening and runs `callback` on the main thread for each later
// launch. Where it can do neither, the program runs as it is and says why.
std::unique_ptr<Plugin> make_single_instance_plugin(std::vector<std::string> args,
                                                    SecondInstanceCallback callback,
                                                    std::function<void()> on_handed_over = {});

}  // namespace fw
