/*
 * Runs a small loopback HTTP/1.1 server for tests. The constructor binds and listens, then an
 * acceptor thread polls the listener and starts one thread per connection. Each connection thread
 * reads up to the blank line that ends the head, parses it into a Request and records it under the
 * mutex. It then asks the handler for a Response and writes the status line, headers and a body
 * that may be cut short, sent in pieces or delayed. Every delay and stall waits on one condition
 * variable over released_, so release() wakes them all at once.
 */
#include "download_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.hpp"

namespace download_test {
namespace {

// Any code not listed here, such as 399 or 599, still gets a well-formed status line with the
// generic phrase, e.g. "HTTP/1.1 599 Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a write to a peer that
// already closed into an error instead of SIGPIPE, so a client that drops mid-body ends only this
// connection. Returns false on the first error or zero-byte send.
bool send_all(int client, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(client, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The first line gives the method (text before the first space) and the target (up to the second
// space). Every later line is kept whole, without its CRLF, until the empty line. For "GET /a?b
// HTTP/1.1" the method is "GET" and the target is "/a?b".
Request parse(const std::string& head) {
  Request request;
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    // Skips the two CRLF bytes; when no CRLF was found, start passes the end and the loop stops.
    start = end + 2;
    // The empty line of CRLF CRLF ends the head; any bytes after it are ignored.
    if (line.empty()) break;
    if (first) {
      first = false;
      std::size_t space = line.find(' ');
      std::size_t second = line.find(' ', space + 1);
      request.method = line.substr(0, space);
      request.target = line.substr(space + 1, second - space - 1);
      continue;
    }
    request.headers.push_back(line);
  }
  return request;
}

}  // namespace

// Lowercases the first name-length-plus-one bytes of each line and compares them with "name:", so
// "User-Agent:" matches "user-agent". substr clips short lines, which then simply fail the
// compare. The value keeps everything after the colon, including its leading space.
std::optional<std::string> Request::raw_header(const std::string& name) const {
  const std::string wanted = base::ascii_lower(name) + ":";
  for (const std::string& line : headers) {
    if (base::ascii_lower(line.substr(0, wanted.size())) == wanted) return line.substr(wanted.size());
  }
  return std::nullopt;
}

// Location goes out exactly as given, relative or absolute; the fixed body is counted in
// Content-Length like any other body.
Response redirect(int status, const std::string& location) {
  Response response;
  response.status = status;
  response.headers = {{"Location", location}};
  response.body = "moved";
  return response;
}

// Port 0 lets the kernel choose a free port, which getsockname reads back. Any failed step closes
// the socket and throws before the acceptor thread exists.
DownloadServer::DownloadServer(Handler handler, const std::string& address, int port)
    : handler_(std::move(handler)), address_(address) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof bound;
  if (listener_ < 0 || ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("cannot listen on " + address);
  }
  // The port actually bound, which differs from the argument when that was 0.
  port_ = ntohs(bound.sin_port);
  // Started last, once every member the loop reads has been set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// release() makes accept_loop return and wakes every paused or held connection. Joining the
// acceptor first guarantees that no thread is added to connections_ while they are moved out under
// the lock and joined.
DownloadServer::~DownloadServer() {
  release();
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    connections = std::move(connections_);
  }
  for (auto& connection : connections) connection.join();
  ::close(listener_);
}

std::string DownloadServer::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

// Returns a copy under the lock, because connection threads append concurrently.
std::vector<Request> DownloadServer::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::size_t DownloadServer::request_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_.size();
}

void DownloadServer::release() {
  std::lock_guard<std::mutex> hold(mutex_);
  released_ = true;
  released_cv_.notify_all();
}

// Waits up to duration. Returns true when the time ran out unreleased, and false when release()
// came first or had already happened; serve then stops sending.
bool DownloadServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !released_cv_.wait_for(lock, duration, [this] { return released_; });
}

// Keeps the connection open, sending nothing, until release().
void DownloadServer::hold() {
  std::unique_lock<std::mutex> lock(mutex_);
  released_cv_.wait(lock, [this] { return released_; });
}

// Polls with a 20 ms timeout instead of blocking in accept, so released_ is checked at least that
// often; a timeout or a failed accept just loops.
void DownloadServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (released_) return;
    }
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> hold(mutex_);
    // The thread closes the socket on every path out of serve.
    connections_.emplace_back([this, client] {
      serve(client);
      ::close(client);
    });
  }
}

void DownloadServer::serve(int client) {
  std::string head;
  char buffer[4096];
  // A peer that stays silent for 5 s, or closes before the blank line, ends the connection with no
  // recorded request.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 5000) <= 0) return;
    ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  Request request = parse(head);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The request is recorded before the handler runs, so it counts even when its answer is then
    // stalled or cut.
    requests_.push_back(request);
  }
  Response response = handler_(request);
  if (response.stall_head) return hold();
  // A release during head_delay abandons the answer before any byte is sent.
  if (response.head_delay.count() > 0 && !pause(response.head_delay)) return;

  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // Content-Length always announces the whole body, even when cut_after or stall_after sends less,
  // so the client sees a short body. Connection: close makes each connection carry one request.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!send_all(client, out.data(), out.size())) return;

  std::size_t total = response.body.size();
  if (response.cut_after) total = std::min(total, *response.cut_after);
  if (response.stall_after) total = std::min(total, *response.stall_after);
  // Without chunk the whole amount goes as one piece; the max with 1 keeps piece nonzero. For
  // example, a 1 MiB body with stall_after 1000 sends one 1000-byte piece and then holds.
  std::size_t piece = response.chunk > 0 ? response.chunk : std::max<std::size_t>(total, 1);
  for (std::size_t sent = 0; sent < total; sent += piece) {
    // The delay falls between pieces, never before the first one.
    if (sent > 0 && response.chunk_delay.count() > 0 && !pause(response.chunk_delay)) return;
    if (!send_all(client, response.body.data() + sent, std::min(piece, total - sent))) return;
  }
  // stall_after keeps the connection open after the partial body; cut_after returns, and the
  // socket is closed.
  if (response.stall_after) hold();
}

}  // namespace download_test
