#pragma once
// The few POSIX socket operations the frame server needs, on 127.0.0.1 only.
// Errors are the system's own texts; the server decides which of them matter.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

namespace native_capture {

// Owns one socket descriptor and closes it.
class SocketFd {
 public:
  SocketFd() = default;
  explicit SocketFd(int fd) : fd_(fd) {}
  SocketFd(SocketFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SocketFd& operator=(SocketFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  ~SocketFd() { close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// A TCP listener bound to 127.0.0.1 on `port` (0: the system chooses).
std::expected<SocketFd, std::string> listen_loopback(std::uint16_t port, int backlog);
std::expected<std::uint16_t, std::string> local_port(const SocketFd& socket);
std::expected<void, std::string> set_non_blocking(const SocketFd& socket, bool non_blocking);

enum class AcceptError { kNoneWaiting, kOther };
std::expected<SocketFd, AcceptError> accept_connection(const SocketFd& listener);

// Each setting may fail on its own; callers that do not care ignore the result.
std::expected<void, std::string> set_receive_timeout(const SocketFd& socket,
                                                     std::chrono::microseconds timeout);
std::expected<void, std::string> set_send_timeout(const SocketFd& socket, std::chrono::microseconds timeout);
std::expected<void, std::string> set_no_delay(const SocketFd& socket);

// One receive; an error or a time-out gives 0 bytes.
std::size_t receive_once(const SocketFd& socket, std::span<std::uint8_t> buffer);
// One receive of what arrives within `wait`; an error, the end of the stream
// or nothing in time gives 0 bytes.
std::size_t receive_within(const SocketFd& socket, std::span<std::uint8_t> buffer,
                           std::chrono::milliseconds wait);

// Sends every byte of `pieces` in order (gathered writes, no SIGPIPE). Between
// two partial writes `keep_going` is asked whether to continue. False when a
// write failed, timed out or was abandoned.
template <class KeepGoing>
bool send_all(const SocketFd& socket, std::span<const std::span<const std::uint8_t>> pieces,
              KeepGoing&& keep_going);

namespace detail {
// Writes what it can of the pieces starting at byte `offset`; the count or -1.
long send_some(const SocketFd& socket, std::span<const std::span<const std::uint8_t>> pieces,
               std::size_t offset);
}  // namespace detail

template <class KeepGoing>
bool send_all(const SocketFd& socket, std::span<const std::span<const std::uint8_t>> pieces,
              KeepGoing&& keep_going) {
  std::size_t total = 0;
  for (auto piece : pieces) total += piece.size();
  std::size_t sent = 0;
  while (sent < total) {
    long written = detail::send_some(socket, pieces, sent);
    if (written <= 0) return false;
    sent += static_cast<std::size_t>(written);
    if (sent < total && !keep_going()) return false;
  }
  return true;
}

}  // namespace native_capture
