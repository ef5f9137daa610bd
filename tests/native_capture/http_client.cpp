/*
 * Provides the loopback HTTP client used by the frame server tests, built on raw POSIX sockets.
 * http_exchange sends a whole request, then collects bytes until the server closes or a deadline
 * passes, and times the exchange. StreamClient keeps one connection open and grows its buffer over
 * repeated reads, which suits streams and requests sent in pieces. Both read through read_some.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace capture_test {
namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected descriptor, or -1 if the socket or the connect call fails; no descriptor is
// leaked on failure.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    // Partial sends are finished by the loop.
    ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One poll-bounded read; -1 on timeout, 0 on close, else the count.
long read_some(int fd, std::string& into, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  // A negative remaining time is clamped to 0, so an expired deadline polls once without blocking.
  int ready = ::poll(&entry, 1, static_cast<int>(std::max<long>(wait.count(), 0)));
  if (ready <= 0) return -1;
  std::vector<char> chunk(1 << 20);
  ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
  // An error and an orderly close both return 0, so callers treat both as closed.
  if (got <= 0) return 0;
  into.append(chunk.data(), static_cast<std::size_t>(got));
  return got;
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace

RawReply http_exchange(std::uint16_t port, std::string_view request_text, std::chrono::milliseconds limit) {
  RawReply reply{};
  int fd = connect_loopback(port);
  if (fd < 0) return reply;
  auto started = Clock::now();
  auto deadline = started + limit;
  // An empty text sends nothing, which leaves a connection that is open but silent.
  if (!request_text.empty()) send_text(fd, request_text);
  // A timeout (-1) just loops again; if the deadline passes first, closed stays false.
  while (Clock::now() < deadline) {
    long got = read_some(fd, reply.bytes, remaining(deadline));
    if (got == 0) {
      reply.closed = true;
      break;
    }
  }
  reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  ::close(fd);
  return reply;
}

std::optional<std::string> ParsedHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Returns nothing until the blank line has arrived. head_length counts that blank line. Each
// header needs exactly ": ", so a line like "host:x" makes the whole parse fail.
std::optional<ParsedHead> parse_head(std::string_view text) {
  std::size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  ParsedHead head;
  head.head_length = end + 4;
  // The final CRLF is kept, so every line, the last one included, ends in CRLF and the loop
  // removes it the same way each time.
  std::string_view block = text.substr(0, end + 2);
  std::size_t line_end = block.find("\r\n");
  head.status_line = std::string(block.substr(0, line_end));
  block.remove_prefix(line_end + 2);
  while (!block.empty()) {
    line_end = block.find("\r\n");
    std::string_view line = block.substr(0, line_end);
    block.remove_prefix(line_end + 2);
    std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  return head;
}

// extra_headers must end each line with CRLF; the final CRLF closes the head.
std::string request(std::string_view method, std::string_view target, std::uint16_t port,
                    std::string_view extra_headers) {
  std::string text;
  text += method;
  text += ' ';
  text += target;
  text += " HTTP/1.1\r\nHost: 127.0.0.1:";
  text += std::to_string(port);
  text += "\r\n";
  text += extra_headers;
  text += "\r\n";
  return text;
}

// If the connect fails, fd_ stays negative. A failed first send marks the connection closed at
// once.
StreamClient::StreamClient(std::uint16_t port, std::string_view request_text) : fd_(connect_loopback(port)) {
  if (fd_ >= 0 && !send_text(fd_, request_text)) closed_ = true;
}

bool StreamClient::send_more(std::string_view text) {
  return fd_ >= 0 && send_text(fd_, text);
}

StreamClient::~StreamClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns true once `size` bytes are buffered, even if the server has closed since then.
bool StreamClient::read_at_least(std::size_t size, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (buffer_.size() < size && !closed_ && Clock::now() < deadline) {
    if (read_some(fd_, buffer_, remaining(deadline)) == 0) closed_ = true;
  }
  return buffer_.size() >= size;
}

// Reads everything that arrives during the window and returns whether the connection is still open
// at its end.
bool StreamClient::read_for(std::chrono::milliseconds window) {
  auto deadline = Clock::now() + window;
  while (!closed_ && Clock::now() < deadline) {
    if (read_some(fd_, buffer_, remaining(deadline)) == 0) closed_ = true;
  }
  return !closed_;
}

bool StreamClient::wait_closed(std::chrono::milliseconds limit) {
  read_for(limit);
  return closed_;
}

}  // namespace capture_test
