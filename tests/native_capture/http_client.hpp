#pragma once
// A plain loopback HTTP client for the frame server tests: sends raw request
// bytes and reads what comes back, every wait bounded.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace capture_test {

struct RawReply {
  std::string bytes;                  // everything received until the server closed
  std::chrono::milliseconds elapsed;  // from the request's send to the close
  bool closed = false;                // false when the read gave up (a hang)
};

// Sends `request` to 127.0.0.1:port and reads until the connection closes or
// `limit` passes.
RawReply http_exchange(std::uint16_t port, std::string_view request,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

struct ParsedHead {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::size_t head_length = 0;                               // through the empty line
  std::optional<std::string> header(std::string_view name) const;
};

// Nothing when the text holds no complete head.
std::optional<ParsedHead> parse_head(std::string_view text);

// "GET {target} HTTP/1.1" with a Host of this server and the given extra lines.
std::string request(std::string_view method, std::string_view target, std::uint16_t port,
                    std::string_view extra_headers = "");

// An open connection that is read in pieces (the multipart stream).
class StreamClient {
 public:
  StreamClient(std::uint16_t port, std::string_view request);
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends more request bytes on the open connection.
  bool send_more(std::string_view text);
  // Reads until `buffer()` holds at least `size` bytes; false on close or limit.
  bool read_at_least(std::size_t size, std::chrono::milliseconds limit);
  // Reads whatever arrives within `window`; false when the server closed.
  bool read_for(std::chrono::milliseconds window);
  // True once the server closed the connection (within `limit`).
  bool wait_closed(std::chrono::milliseconds limit);
  std::string& buffer() { return buffer_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
};

}  // namespace capture_test
