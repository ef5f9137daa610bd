#pragma once
// The loopback HTTP server of one capture session: serves the newest frame of
// the session's slot at /native-capture/frame and an endless MJPEG stream at
// /native-capture/mjpeg, on 127.0.0.1, one connection at a time, until the
// session raises its stop flag.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/thread.hpp"
#include "native_capture/latest_frame.hpp"
#include "native_capture/loopback_socket.hpp"

namespace native_capture {

using namespace std::chrono_literals;

inline constexpr auto kIdleAcceptPause = 2ms;
inline constexpr auto kAcceptErrorPause = 12ms;
inline constexpr auto kReceiveTimeout = 250ms;
inline constexpr auto kSendTimeout = 1500ms;
// The request line's first bytes decide the answer and give the `after` key.
inline constexpr std::size_t kRequestLineLimit = 1024;
// The whole head is read for its Host and Origin lines, up to the bound that
// common servers put on a head; a longer one is not answered.
inline constexpr std::size_t kRequestHeadLimit = 8192;
inline constexpr auto kFirstFrameWait = 900ms;
inline constexpr auto kNewerFrameWait = 95ms;
inline constexpr auto kFramePollStep = 2ms;
inline constexpr auto kStreamSlice = 160ms;
inline constexpr int kListenBacklog = 16;

inline constexpr const char* kServerStartError = "Impossible de démarrer le serveur local de frames : ";
inline constexpr const char* kServerPortError = "Impossible de lire le port du serveur local de frames : ";
inline constexpr const char* kServerConfigureError = "Impossible de configurer le serveur local de frames : ";

// What the server thread owns.
struct FrameServerParams {
  std::shared_ptr<std::atomic<bool>> stop;
  SocketFd listener;
  std::shared_ptr<LatestFrame> slot;
  std::string allowed_origin;  // the only page origin whose requests are answered
  std::uint16_t port = 0;      // the listener's own port, checked against Host
};

struct FrameServer {
  base::JoinHandle<void> thread;
  std::string frame_url;  // http://127.0.0.1:{port}/native-capture/frame
};

// Opens the listener and starts the server thread.
std::expected<FrameServer, std::string> start_frame_server(std::shared_ptr<std::atomic<bool>> stop,
                                                           std::shared_ptr<LatestFrame> slot,
                                                           std::string allowed_origin);

// Body of the server thread; returns once the stop flag is raised.
void run_frame_server(FrameServerParams params);

}  // namespace native_capture
