#pragma once
// HTTPS requests of the updater through libcurl. Only https is spoken, on the
// first request and on every redirect; certificates and host names are always
// checked, against the system's trust roots unless the program names its own
// authority file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace fw::updater {

struct TransportOptions {
  // Certificate authorities to trust instead of the system's (empty: the system's).
  std::string ca_file;
  std::string user_agent;
};

// GET `url` and return its body, refusing statuses outside 200 to 299 and
// bodies above `max_bytes`. `timeout` bounds the whole request.
std::expected<std::string, std::string> https_get(const std::string& url, const TransportOptions& options,
                                                  std::chrono::milliseconds timeout, std::size_t max_bytes);

// Receives one chunk of the body with the length that the server announced
// (none when it announced none). Returns an error text to abort the transfer.
using BodySink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>,
                                                                std::optional<std::uint64_t>)>;

// GET `url` and stream its body to `sink`; no overall time-out, but a
// transfer that receives nothing for `stall_timeout` is given up. A status
// outside 200 to 299 fails before any byte reaches the sink.
std::expected<void, std::string> https_stream(const std::string& url, const TransportOptions& options,
                                              std::chrono::seconds stall_timeout, const BodySink& sink);

}  // namespace fw::updater
