/*
 * Runs the updater's GET requests on a net::Transfer limited to https, in two forms: https_get
 * gathers the body up to a byte limit under an overall time-out, and https_stream passes each
 * chunk to the caller's sink with only a stall time-out. Both go through perform, which builds the
 * transfer and lets a SinkHandler forward body chunks once the status is a success. perform then
 * turns a handler refusal, a failed transfer or a status outside 200 to 299 into one error text
 * ending with the URL in parentheses.
 */
#include "framework/updater/https_client.hpp"

#include "framework/net/transfer.hpp"

namespace fw::updater {
namespace {

constexpr long kMaxRedirects = 10;

std::string status_failure(long status) {
  return "the server answered with status " + std::to_string(status);
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// Hands the final response's body to the sink once its status is known to
// be a success.
class SinkHandler final : public net::TransferHandler {
 public:
  SinkHandler(const net::Transfer& transfer, const BodySink& sink) : transfer_(transfer), sink_(sink) {}

  bool header_line(std::string_view) override { return true; }
  // The status is read again for every chunk; a status outside 200 to 299 records its failure and
  // returns false, which stops the transfer before any of those bytes reach the sink.
  bool body(std::span<const char> chunk) override {
    const long status = transfer_.status();
    if (!success(status)) {
      failure = status_failure(status);
      return false;
    }
    auto taken = sink_(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()),
                       transfer_.content_length());
    if (!taken) {
      failure = taken.error();
      return false;
    }
    return true;
  }

  std::optional<std::string> failure;  // set when the body was refused

 private:
  const net::Transfer& transfer_;
  const BodySink& sink_;
};

net::TransferOptions options_of(const TransportOptions& options) {
  net::TransferOptions transfer;
  // https only, on redirects too: nothing ever comes over plain http.
  transfer.protocols = "https";
  transfer.ca_file = options.ca_file;
  transfer.user_agent = options.user_agent;
  transfer.max_redirects = kMaxRedirects;
  return transfer;
}

std::expected<void, std::string> perform(const std::string& url, const net::TransferOptions& options,
                                         const BodySink& sink) {
  auto transfer = net::Transfer::create(options);
  if (!transfer) return std::unexpected("the HTTP library cannot start: " + transfer.error());
  SinkHandler handler(*transfer, sink);
  const net::TransferResult result = transfer->get(url, {}, handler);
  // This is checked before the outcome. A refusal from the handler stops the transfer, so its
  // outcome is then not kDone, and the handler's own text names the real cause.
  if (handler.failure) return std::unexpected(*handler.failure + " (" + url + ")");
  if (result.outcome != net::Outcome::kDone) {
    std::string reason = result.error.empty() ? std::string("the transfer was interrupted") : result.error;
    return std::unexpected(reason + " (" + url + ")");
  }
  // A body-less answer never reaches the handler: its status is checked here.
  if (const long status = transfer->status(); !success(status)) {
    return std::unexpected(status_failure(status) + " (" + url + ")");
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> https_get(const std::string& url, const TransportOptions& options,
                                                  std::chrono::milliseconds timeout, std::size_t max_bytes) {
  net::TransferOptions transfer = options_of(options);
  transfer.timeout = timeout;
  std::string body;
  // The room left is max_bytes minus the bytes kept, which cannot wrap because body never grows
  // past max_bytes. For max_bytes 10 with 8 bytes kept, a 3-byte chunk is refused and none of it
  // is appended.
  const BodySink sink = [&body, max_bytes](std::span<const std::uint8_t> chunk,
                                           std::optional<std::uint64_t>) -> std::expected<void, std::string> {
    if (chunk.size() > max_bytes - body.size()) {
      return std::unexpected("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    }
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  };
  if (auto done = perform(url, transfer, sink); !done) return std::unexpected(done.error());
  return body;
}

std::expected<void, std::string> https_stream(const std::string& url, const TransportOptions& options,
                                              std::chrono::seconds stall_timeout, const BodySink& sink) {
  net::TransferOptions transfer = options_of(options);
  transfer.stall_time = stall_timeout;
  return perform(url, transfer, sink);
}

}  // namespace fw::updater
