#pragma once
// Fetching a download over HTTP or HTTPS with libcurl: redirects followed by
// hand (at most ten, only 301, 302, 303, 307 and 308, http and https only,
// the Authorization header kept only while scheme, host and port stay those of
// the given address), one time limit up to the final response's head and
// another for its body, and the body streamed into a sink.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvanor {

inline constexpr std::string_view kDownloadUserAgent = "TelvanorDesktop/0.1";

struct DownloadLimits {
  // From sending the first request to the final response's head, redirects
  // included.
  std::chrono::milliseconds head{std::chrono::seconds(30)};
  // From the final response's head to the end of its body.
  std::chrono::milliseconds body{std::chrono::seconds(30)};
  int max_redirects = 10;
};

// Where the final response's body goes.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final response's head has arrived with a success status; called once,
  // before any chunk.
  virtual std::expected<void, std::string> begin() = 0;
  virtual std::expected<void, std::string> write(std::span<const char> chunk) = 0;
};

// Which step failed, for the caller's sentence; `cause` never carries the
// Authorization value.
enum class TransferStage { kSetup, kSend, kRead, kWrite };
struct TransferError {
  TransferStage stage;
  std::string cause;
};

// GETs `url` (read as a web URL parser reads it). `authorization` is sent as
// received when present (the caller decides about blank values). The body has
// been handed to `sink` whole when this succeeds. A set `stop` ends the
// transfer early. `ca_file` names the certificate authorities to trust
// instead of the system's (empty: the system's).
std::expected<void, TransferError> fetch_download(const std::string& url,
                                                  const std::optional<std::string>& authorization,
                                                  const DownloadLimits& limits, BodySink& sink,
                                                  const std::atomic<bool>* stop = nullptr,
                                                  const std::string& ca_file = {});

}  // namespace telvanor
