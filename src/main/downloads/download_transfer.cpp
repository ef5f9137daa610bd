/*
 * Downloads one URL into a BodySink and follows redirects itself. Download::run parses the
 * address, then builds an Exchange for each hop: a transfer handler that feeds header lines to a
 * ResponseHeadReader, records a redirect or error status or begins the sink, and forwards body
 * chunks. judge then turns the exchange and the transfer result into success, another hop, or a
 * TransferError tagged with the stage that failed. The head deadline covers the whole chain, while
 * the body deadline starts once a body head completes. Only a final body response reaches the
 * sink, so it is begun at most once.
 */
#include "main/downloads/download_transfer.hpp"

#include <algorithm>

#include "framework/net/transfer.hpp"
#include "framework/net/url.hpp"
#include "main/downloads/response_head.hpp"

namespace telvanor {
namespace {

using fw::net::Clock;
using fw::net::Url;

std::unexpected<TransferError> fail(TransferStage stage, std::string cause) {
  return std::unexpected(TransferError{stage, std::move(cause)});
}

std::string duration_text(std::chrono::milliseconds limit) {
  // 30000 ms prints as "30 s"; 1500 ms stays "1500 ms".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string status_text(long status) {
  return "le serveur a répondu avec le statut " + std::to_string(status);
}

// The caller's address, read as a web URL parser reads it: blanks around it
// are dropped and blanks inside come out percent-encoded.
std::expected<Url, std::string> parse_address(const std::string& text) {
  auto url = Url::parse_web(text);
  if (!url) return std::unexpected(std::string("adresse web invalide (http ou https attendu)"));
  return std::move(*url);
}

// A Location value resolved against the address that sent it.
std::expected<Url, std::string> redirect_target(const Url& from, const std::string& location) {
  // Relative locations resolve against the current hop, and only http or https targets that have a
  // host are followed.
  auto target = from.resolve(location);
  if (!target) return std::unexpected(std::string("redirection vers une adresse invalide"));
  if (!target->is_web()) return std::unexpected(std::string("redirection vers une adresse ni http ni https"));
  if (target->host().empty()) return std::unexpected(std::string("redirection vers une adresse incomplète"));
  return target;
}

// Header values may not carry line breaks or other control bytes: the value
// must not be able to add headers of its own.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    // Tab is allowed. Other C0 bytes, such as CR and LF, and DEL refuse the value.
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// What one request learns from its response, fed by the transfer's callbacks.
class Exchange final : public fw::net::TransferHandler {
 public:
  Exchange(BodySink& sink, std::chrono::milliseconds body_limit, Clock::time_point head_deadline,
           const std::atomic<bool>* stop)
      : sink_(sink), body_limit_(body_limit), head_deadline_(head_deadline), stop_(stop) {}

  bool header_line(std::string_view raw) override {
    // After the head, further header lines are trailers and are ignored.
    if (in_body) return true;  // trailers
    // Every line is accepted until the reader has a complete head.
    if (reader_.line(raw) != ResponseHeadReader::Step::kComplete) return true;
    switch (reader_.verdict()) {
      case ResponseVerdict::kRedirect:
        location = reader_.location();
        // Returning false refuses to go on with this response; the redirect target or status is
        // kept for judge.
        return false;
      case ResponseVerdict::kFailure:
        error_status = reader_.status();
        return false;
      case ResponseVerdict::kBody:
        break;
    }
    in_body = true;
    // The body limit counts from the moment the head is complete, not from the request.
    body_deadline_ = Clock::now() + body_limit_;
    if (auto began = sink_.begin(); !began) {
      sink_error = began.error();
      return false;
    }
    return true;
  }

  bool body(std::span<const char> chunk) override {
    if (!in_body) return true;
    // A sink write error is recorded and the transfer is refused at once.
    if (auto written = sink_.write(chunk); !written) {
      sink_error = written.error();
      return false;
    }
    return true;
  }

  std::optional<Clock::time_point> deadline() const override {
    // Switches from the shared head deadline to the body deadline once the body starts.
    return in_body ? body_deadline_ : head_deadline_;
  }
  // A null stop flag means the transfer cannot be stopped from outside.
  bool stopped() const override { return stop_ != nullptr && stop_->load(); }

  bool in_body = false;
  std::optional<std::string> location;  // set when the answer is a redirect to follow
  std::optional<long> error_status;
  std::optional<std::string> sink_error;

 private:
  BodySink& sink_;
  std::chrono::milliseconds body_limit_;
  Clock::time_point head_deadline_;
  Clock::time_point body_deadline_{};
  const std::atomic<bool>* stop_;
  ResponseHeadReader reader_;
};

class Download {
 public:
  Download(const DownloadLimits& limits, BodySink& sink, const std::atomic<bool>* stop)
      : limits_(limits), sink_(sink), stop_(stop) {}

  std::expected<void, TransferError> run(fw::net::Transfer& transfer, const std::string& url,
                                         const std::optional<std::string>& authorization) {
    auto address = parse_address(url);
    if (!address) return fail(TransferStage::kSend, address.error());
    if (authorization && !valid_header_value(*authorization)) {
      return fail(TransferStage::kSend, "valeur d’en-tête Authorization invalide");
    }
    const Url origin = *address;
    // Once the chain has left the origin, the header stays off even if it comes back.
    bool send_authorization = authorization.has_value();
    // One head deadline for the whole chain: redirects do not extend it.
    const Clock::time_point head_deadline = Clock::now() + limits_.head;
    for (int redirects = 0;; ++redirects) {
      send_authorization = send_authorization && address->same_origin(origin);
      std::vector<std::string> headers;
      if (send_authorization) headers.push_back("Authorization: " + *authorization);
      // A fresh exchange for each hop resets the head reader and flags, while the sink is shared.
      Exchange exchange(sink_, limits_.body, head_deadline, stop_);
      const fw::net::TransferResult result = transfer.get(address->text(), headers, exchange);
      if (auto ended = judge(result, exchange); !ended) return ended;
      if (!exchange.location) return {};
      // With max_redirects 5, five redirects are followed and a sixth location fails; with 0, any
      // redirect fails.
      if (redirects == limits_.max_redirects) {
        return fail(TransferStage::kSend,
                    "plus de " + std::to_string(limits_.max_redirects) + " redirections");
      }
      address = redirect_target(*address, *exchange.location);
      if (!address) return fail(TransferStage::kSend, address.error());
    }
  }

 private:
  static TransferStage stage(const Exchange& exchange) {
    return exchange.in_body ? TransferStage::kRead : TransferStage::kSend;
  }

  std::expected<void, TransferError> judge(const fw::net::TransferResult& result,
                                           const Exchange& exchange) const {
    // Recorded causes are checked before the transfer's outcome, so a handler that refused is
    // reported by its own reason. A sink failure is a write error, a redirect is success, and an
    // error status is a send failure.
    if (exchange.sink_error) return fail(TransferStage::kWrite, *exchange.sink_error);
    if (exchange.location) return {};
    if (exchange.error_status) return fail(TransferStage::kSend, status_text(*exchange.error_status));
    switch (result.outcome) {
      case fw::net::Outcome::kStopped:
        // Failures are tagged as read once the body has started, and as send before that.
        return fail(stage(exchange), "l’application se ferme");
      case fw::net::Outcome::kTimedOut:
        if (exchange.in_body) {
          return fail(TransferStage::kRead,
                      "le fichier n’est pas arrivé en entier en " + duration_text(limits_.body));
        }
        return fail(TransferStage::kSend, "aucune réponse du serveur en " + duration_text(limits_.head));
      case fw::net::Outcome::kFailed:
        return fail(stage(exchange), result.error);
      case fw::net::Outcome::kAborted:
        return fail(stage(exchange), "transfert interrompu");
      case fw::net::Outcome::kDone:
        break;
    }
    // A transfer that finished without a complete head is still a failure.
    if (!exchange.in_body) return fail(TransferStage::kSend, "réponse sans en-tête");
    return {};
  }

  const DownloadLimits& limits_;
  BodySink& sink_;
  const std::atomic<bool>* stop_;
};

}  // namespace

std::expected<void, TransferError> fetch_download(const std::string& url,
                                                  const std::optional<std::string>& authorization,
                                                  const DownloadLimits& limits, BodySink& sink,
                                                  const std::atomic<bool>* stop, const std::string& ca_file) {
  fw::net::TransferOptions options;
  // The transfer itself is limited to http and https, on top of the address checks. A failure to
  // create it is tagged as the setup stage.
  options.protocols = "http,https";
  options.user_agent = std::string(kDownloadUserAgent);
  options.ca_file = ca_file;
  auto transfer = fw::net::Transfer::create(options);
  if (!transfer) return fail(TransferStage::kSetup, transfer.error());
  Download download(limits, sink, stop);
  return download.run(*transfer, url, authorization);
}

}  // namespace telvanor
