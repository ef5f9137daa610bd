#pragma once
// One HTTP(S) request at a time through a libcurl easy handle, driven by
// libcurl's multi interface so that the caller's stop flag and deadline are
// looked at while the request waits. Certificates and host names are always
// checked, against the system's trust roots unless an authority file is named.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::net {

struct TransferOptions {
  // The schemes spoken, on the first request and on redirects ("https").
  std::string protocols = "http,https";
  // Certificate authorities to trust instead of the system's (empty: the system's).
  std::string ca_file;
  std::string user_agent;
  // Redirects that libcurl follows by itself; 0 leaves them to the caller.
  long max_redirects = 0;
  // Bounds the whole request.
  std::optional<std::chrono::milliseconds> timeout;
  // Given up when fewer than 1 byte a second arrives for this long.
  std::optional<std::chrono::seconds> stall_time;
};

using Clock = std::chrono::steady_clock;

// What a running request reports to and asks of its caller. Returning false
// from a callback ends the request (`Outcome::kAborted`).
class TransferHandler {
 public:
  virtual ~TransferHandler() = default;
  // One raw header line, CRLF included, of every response (interim ones and
  // those of redirects too).
  virtual bool header_line(std::string_view line) = 0;
  virtual bool body(std::span<const char> chunk) = 0;
  // Looked at between waits: the request is given up after this point.
  virtual std::optional<Clock::time_point> deadline() const { return std::nullopt; }
  // Looked at between waits: true ends the request.
  virtual bool stopped() const { return false; }
};

enum class Outcome {
  kDone,      // the exchange is over (whatever its status)
  kAborted,   // a callback said to stop
  kTimedOut,  // the handler's deadline passed
  kStopped,   // the handler asked to stop
  kFailed,    // libcurl failed (connection, TLS, its own time limits …)
};

struct TransferResult {
  Outcome outcome = Outcome::kDone;
  std::string error;  // libcurl's text, for kFailed
};

class Transfer {
 public:
  // Errors are texts for the caller's sentence.
  static std::expected<Transfer, std::string> create(const TransferOptions& options);
  Transfer(Transfer&&) noexcept;
  Transfer& operator=(Transfer&&) noexcept;
  ~Transfer();

  // GETs `url` with the extra `headers` ("Name: value"), reporting to
  // `handler` until the exchange ends. May be called again for another request.
  TransferResult get(const std::string& url, const std::vector<std::string>& headers,
                     TransferHandler& handler);

  // Of the last response.
  long status() const;
  std::optional<std::uint64_t> content_length() const;

 private:
  struct Impl;
  explicit Transfer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw::net
