#pragma once
// A loopback HTTP/1.1 server for download tests: each request is answered by
// a handler that says what to send and how slowly, and every request is
// recorded with its raw header lines. One thread per connection, so a stalled
// answer never holds up another.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace download_test {

struct Request {
  std::string method;
  std::string target;                // "/path?query"
  std::vector<std::string> headers;  // raw lines without CRLF, in order
  // The value after "Name:" exactly as sent (leading blanks included), for
  // the first header of that name (case-insensitive).
  std::optional<std::string> raw_header(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before sending anything.
  std::chrono::milliseconds head_delay{0};
  // Never send the head (until the server stops).
  bool stall_head = false;
  // Send the body in pieces of `chunk` bytes, `chunk_delay` apart.
  std::size_t chunk = 0;
  std::chrono::milliseconds chunk_delay{0};
  // Send only this many body bytes, then close (Content-Length stays whole).
  std::optional<std::size_t> cut_after;
  // Send only this many body bytes, then hold the connection until the
  // server stops.
  std::optional<std::size_t> stall_after;
};

Response redirect(int status, const std::string& location);

class DownloadServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // Listens on `address` (127.0.0.1 by default) at `port` (0: any free one).
  explicit DownloadServer(Handler handler, const std::string& address = "127.0.0.1", int port = 0);
  ~DownloadServer();
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  int port() const { return port_; }
  // "http://ADDRESS:PORT" + path
  std::string url(const std::string& path) const;
  std::vector<Request> requests() const;
  std::size_t request_count() const;
  // Releases every stalled answer (also done by the destructor).
  void release();

 private:
  void accept_loop();
  void serve(int client);
  bool pause(std::chrono::milliseconds duration);  // false once released
  void hold();

  Handler handler_;
  std::string address_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace download_test
