#include "loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace webview_test {

LoopbackHttp::LoopbackHttp(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so bind takes a free port and getsockname reads back which one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot open the loopback server");
  }
  port_ = ntohs(address.sin_port);
  auto started = base::spawn_thread("test-http", 0, [this] { serve(); });
  if (!started) throw std::runtime_error("cannot start the loopback server: " + started.error());
  thread_ = std::move(*started);
}

LoopbackHttp::~LoopbackHttp() {
  // serve polls with a 50 ms wait, so it sees stop_ within about that time and the join does not
  // hang.
  stop_ = true;
  (void)thread_.join();
  ::close(listener_);
}

std::vector<std::string> LoopbackHttp::requested() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Returned by value, so callers get a snapshot taken under the lock.
  return requested_;
}

bool LoopbackHttp::was_requested(const std::string& path) const {
  auto list = requested();
  return std::find(list.begin(), list.end(), path) != list.end();
}

void LoopbackHttp::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // Reading stops at the blank line that ends the headers, after 2 s without data, or when the
    // peer closes. Any body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 2000) <= 0) break;
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string path;
    if (auto first_space = request.find(' '); first_space != std::string::npos) {
      auto second = request.find(' ', first_space + 1);
      // "GET /a.html HTTP/1.1" gives spaces at 3 and 11, so the path is "/a.html". With no second
      // space, npos makes substr run to the end. An empty request logs an empty path.
      path = request.substr(first_space + 1, second - first_space - 1);
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      requested_.push_back(path);
    }
    // The query string is part of the path, so "/page.html?x" gets a 404.
    auto page = pages_.find(path);
    std::string body = page != pages_.end() ? page->second : "not found";
    std::string answer = std::string("HTTP/1.0 ") + (page != pages_.end() ? "200 OK" : "404 Not Found") +
                         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace webview_test
