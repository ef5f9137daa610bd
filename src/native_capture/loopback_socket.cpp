#include "native_capture/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace native_capture {
namespace {

// Must run straight after the failing call, before anything else can change errno.
std::string last_error() {
  return std::strerror(errno);
}

timeval to_timeval(std::chrono::microseconds timeout) {
  timeval value{};
  // Splits microseconds into seconds and remainder, e.g. 1'500'000 gives 1 s and 500'000 µs.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1'000'000);
  return value;
}

std::expected<void, std::string> set_option(const SocketFd& socket, int level, int name, const void* value,
                                            socklen_t size) {
  if (::setsockopt(socket.get(), level, name, value, size) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

void SocketFd::close() {
  // fd_ becomes -1 before the close, so a second close does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<SocketFd, std::string> listen_loopback(std::uint16_t port, int backlog) {
  SocketFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(last_error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(last_error());
  }
  // On any failure the half-made socket closes when `socket` is destroyed.
  if (::listen(socket.get(), backlog) != 0) return std::unexpected(last_error());
  return socket;
}

std::expected<std::uint16_t, std::string> local_port(const SocketFd& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::unexpected(last_error());
  }
  return ntohs(address.sin_port);
}

std::expected<void, std::string> set_non_blocking(const SocketFd& socket, bool non_blocking) {
  // The flags are read first so the other status flags survive the change.
  int flags = ::fcntl(socket.get(), F_GETFL, 0);
  if (flags < 0) return std::unexpected(last_error());
  flags = non_blocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(socket.get(), F_SETFL, flags) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<SocketFd, AcceptError> accept_connection(const SocketFd& listener) {
  int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return SocketFd(fd);
  // Only a non-blocking listener with nothing pending reports kNoneWaiting; every other errno,
  // EINTR included, is kOther.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(AcceptError::kNoneWaiting);
  return std::unexpected(AcceptError::kOther);
}

std::expected<void, std::string> set_receive_timeout(const SocketFd& socket,
                                                     std::chrono::microseconds timeout) {
  timeval value = to_timeval(timeout);
  return set_option(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

std::expected<void, std::string> set_send_timeout(const SocketFd& socket, std::chrono::microseconds timeout) {
  timeval value = to_timeval(timeout);
  return set_option(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::expected<void, std::string> set_no_delay(const SocketFd& socket) {
  int on = 1;
  return set_option(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

std::size_t receive_once(const SocketFd& socket, std::span<std::uint8_t> buffer) {
  ssize_t received;
  // Interrupted receives are retried; a time-out, another error and an orderly end all give 0.
  do {
    received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  return received > 0 ? static_cast<std::size_t>(received) : 0;
}

std::size_t receive_within(const SocketFd& socket, std::span<std::uint8_t> buffer,
                           std::chrono::milliseconds wait) {
  pollfd ready{socket.get(), POLLIN, 0};
  int polled;
  do {
    // `wait` is narrowed to int milliseconds.
    polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
  } while (polled < 0 && errno == EINTR);
  if (polled <= 0) return 0;
  ssize_t received;
  do {
    // MSG_DONTWAIT keeps this receive from blocking when poll woke for a hang-up or error rather
    // than data.
    received = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  return received > 0 ? static_cast<std::size_t>(received) : 0;
}

namespace detail {

// Skips the bytes already sent, then gathers the rest into one sendmsg; e.g. pieces of 10 and 20
// bytes at offset 15 give one vector of 15 bytes from byte 5 of the second piece.
long send_some(const SocketFd& socket, std::span<const std::span<const std::uint8_t>> pieces,
               std::size_t offset) {
  constexpr std::size_t kMaxPieces = 8;
  std::array<iovec, kMaxPieces> vectors{};
  std::size_t count = 0;
  for (auto piece : pieces) {
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    // Pieces past the eighth wait for a later call, which reaches them through a larger offset.
    if (count == kMaxPieces) break;
    vectors[count].iov_base = const_cast<std::uint8_t*>(piece.data() + offset);
    vectors[count].iov_len = piece.size() - offset;
    offset = 0;
    ++count;
  }
  // send_all treats this 0 as a failure.
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = count;
  ssize_t written;
  do {
    written = ::sendmsg(socket.get(), &message, MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  // A partial count or -1 is returned as is.
  return written;
}

}  // namespace detail

}  // namespace native_capture
