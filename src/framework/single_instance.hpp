#pragma once
// One running instance per user. The first process listens on a per-user Unix
// socket named from the application identifier; a later process hands its
// arguments and working directory to it and ends before opening any window.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/plugin.hpp"

namespace fw {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// The socket path for an application identifier: in $XDG_RUNTIME_DIR when it
// is set, else in a private folder under the temporary directory.
std::string single_instance_socket_path(const std::string& identifier);

// Sends a launch to the instance listening on `path`. Fails when none listens,
// when the listener belongs to another user (nothing is sent then), or when it
// does not take the launch within `timeout`.
std::expected<void, std::string> hand_over_launch(
    const std::string& path, const SecondLaunch& launch,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Accepts hand-overs on `path` on a thread of its own until destroyed.
// Only peers of the same user are heard.
class SingleInstanceServer {
 public:
  static std::expected<std::unique_ptr<SingleInstanceServer>, std::string> listen(
      const std::string& path, std::function<void(SecondLaunch)> on_launch);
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

using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// The plugin: on initialise, either hands this process's launch to the running
// instance and calls `on_handed_over` (default: end the process with code 0),
// or starts listening and runs `callback` on the main thread for each later
// launch.
std::unique_ptr<Plugin> make_single_instance_plugin(std::vector<std::string> args,
                                                    SecondInstanceCallback callback,
                                                    std::function<void()> on_handed_over = {});

}  // namespace fw
