#include "main/downloads/download_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "main/downloads/response_head.hpp"
#include "main/shell_services/shell_commands.hpp"

namespace telvanor {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single wait, so that a stop request is seen soon.
constexpr std::chrono::milliseconds kPollSlice{200};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

std::unexpected<TransferError> fail(TransferStage stage, std::string cause) {
  return std::unexpected(TransferError{stage, std::move(cause)});
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// An absolute http or https address, parsed as libcurl will parse it.
struct Address {
  std::string text;
  std::string host;  // lower case
  std::string port;  // the scheme's default when none is written
};

std::expected<Address, std::string> web_address(CURLU* parsed) {
  auto scheme = url_part(parsed, CURLUPART_SCHEME);
  std::string lowered = scheme ? base::ascii_lower(*scheme) : std::string();
  if (lowered != "http" && lowered != "https")
    return std::unexpected(std::string("adresse ni http ni https"));
  auto text = url_part(parsed, CURLUPART_URL);
  auto host = url_part(parsed, CURLUPART_HOST);
  auto port = url_part(parsed, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!text || !host || !port) return std::unexpected(std::string("adresse incomplète"));
  return Address{*text, base::ascii_lower(*host), *port};
}

// The caller's address, read as a web URL parser reads it: blanks around it
// are dropped and blanks inside come out percent-encoded.
std::expected<Address, std::string> parse_address(const std::string& text) {
  auto web = external_web_url(text);
  Url parsed(curl_url());
  if (!web || !parsed || curl_url_set(parsed.get(), CURLUPART_URL, web->c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("adresse web invalide (http ou https attendu)"));
  }
  return web_address(parsed.get());
}

// A Location value resolved against the address that sent it.
std::expected<Address, std::string> redirect_target(const std::string& from, const std::string& location) {
  Url parsed(curl_url());
  if (!parsed) return std::unexpected(std::string("mémoire insuffisante"));
  if (curl_url_set(parsed.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
          CURLUE_OK) {
    return std::unexpected(std::string("redirection vers une adresse invalide"));
  }
  auto address = web_address(parsed.get());
  if (!address) return std::unexpected("redirection vers une " + address.error());
  return address;
}

// Header values may not carry line breaks or other control bytes: the value
// must not be able to add headers of its own.
bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// What one request learnt from its response, filled by libcurl's callbacks.
struct Exchange {
  BodySink* sink = nullptr;
  std::chrono::milliseconds body_limit{};
  Clock::time_point body_deadline{};

  long status = 0;
  std::optional<std::string> location;
  bool in_body = false;
  bool redirected = false;
  std::optional<long> error_status;
  std::optional<std::string> sink_error;

  // False stops the transfer.
  bool head_complete() {
    if (status < 200) return true;  // an interim response; the real head follows
    if (status >= 300 && status < 400 && location) {
      redirected = true;
      return false;
    }
    if (status >= 400 && status <= 599) {
      error_status = status;
      return false;
    }
    in_body = true;
    body_deadline = Clock::now() + body_limit;
    if (auto began = sink->begin(); !began) {
      sink_error = began.error();
      return false;
    }
    return true;
  }

  bool header_line(std::string_view raw) {
    if (in_body) return true;  // trailers
    ResponseHeadLine line = read_response_head_line(raw);
    switch (line.kind) {
      case ResponseHeadLine::Kind::Status:
        status = line.status;
        location.reset();
        return true;
      case ResponseHeadLine::Kind::End:
        return head_complete();
      case ResponseHeadLine::Kind::Header:
        if (line.location) location = std::move(line.location);
        return true;
    }
    return true;
  }

  bool body_chunk(std::span<const char> chunk) {
    if (!in_body) return true;
    if (auto written = sink->write(chunk); !written) {
      sink_error = written.error();
      return false;
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t length = size * count;
  try {
    return static_cast<Exchange*>(user)->header_line(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    return 0;  // nothing may unwind through libcurl
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t length = size * count;
  try {
    return static_cast<Exchange*>(user)->body_chunk(std::span<const char>(data, length)) ? length : 0;
  } catch (...) {
    static_cast<Exchange*>(user)->sink_error = "erreur inattendue";
    return 0;
  }
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class Transfer {
 public:
  Transfer(const DownloadLimits& limits, BodySink& sink, const std::atomic<bool>* stop)
      : limits_(limits), sink_(sink), stop_(stop) {}

  std::expected<void, TransferError> run(const std::string& url,
                                         const std::optional<std::string>& authorization) {
    if (auto ready = set_up(); !ready) return ready;
    auto address = parse_address(url);
    if (!address) return fail(TransferStage::Send, address.error());
    if (authorization && !valid_header_value(*authorization)) {
      return fail(TransferStage::Send, "valeur d’en-tête Authorization invalide");
    }
    const Address origin = *address;
    bool send_authorization = authorization.has_value();
    const Clock::time_point head_deadline = Clock::now() + limits_.head;
    for (int redirects = 0;; ++redirects) {
      send_authorization = send_authorization && address->host == origin.host && address->port == origin.port;
      Exchange exchange;
      auto sent =
          request(*address, send_authorization ? authorization : std::nullopt, head_deadline, exchange);
      if (!sent) return sent;
      if (!exchange.redirected) return {};
      if (redirects == limits_.max_redirects) {
        return fail(TransferStage::Send,
                    "plus de " + std::to_string(limits_.max_redirects) + " redirections");
      }
      address = redirect_target(address->text, *exchange.location);
      if (!address) return fail(TransferStage::Send, address.error());
    }
  }

 private:
  std::expected<void, TransferError> set_up() {
    init_curl_once();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return fail(TransferStage::Setup, "libcurl indisponible");
    CURL* easy = easy_.get();
    const CURLcode codes[] = {
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_),
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L),
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kDownloadUserAgent).c_str()),
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
    };
    for (CURLcode code : codes) {
      if (code != CURLE_OK) return fail(TransferStage::Setup, curl_easy_strerror(code));
    }
    return {};
  }

  std::string curl_text(CURLcode code) const {
    if (error_[0] != '\0') return std::string(error_);
    return curl_easy_strerror(code);
  }

  std::expected<void, TransferError> request(const Address& address,
                                             const std::optional<std::string>& authorization,
                                             Clock::time_point head_deadline, Exchange& exchange) {
    CURL* easy = easy_.get();
    exchange.sink = &sink_;
    exchange.body_limit = limits_.body;
    error_[0] = '\0';
    HeaderList headers;
    if (authorization) {
      std::string line = "Authorization: " + *authorization;
      headers.reset(curl_slist_append(nullptr, line.c_str()));
      if (!headers) return fail(TransferStage::Setup, "mémoire insuffisante");
    }
    curl_easy_setopt(easy, CURLOPT_URL, address.text.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    if (CURLMcode code = curl_multi_add_handle(multi_.get(), easy); code != CURLM_OK) {
      return fail(TransferStage::Setup, curl_multi_strerror(code));
    }
    auto outcome = drive(head_deadline, exchange);
    curl_multi_remove_handle(multi_.get(), easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    return outcome;
  }

  // Runs the request until libcurl is done with it, a time limit passes or a
  // stop is asked.
  std::expected<void, TransferError> drive(Clock::time_point head_deadline, Exchange& exchange) {
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi_.get(), &running);
      if (code != CURLM_OK) return fail(stage(exchange), curl_multi_strerror(code));
      if (running == 0) return finished(exchange);
      if (stop_ != nullptr && stop_->load()) return fail(stage(exchange), "l’application se ferme");
      const Clock::time_point deadline = exchange.in_body ? exchange.body_deadline : head_deadline;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return timed_out(exchange);
      const auto wait = std::min(left, kPollSlice);
      if (code = curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()) + 1, nullptr);
          code != CURLM_OK) {
        return fail(stage(exchange), curl_multi_strerror(code));
      }
    }
  }

  static TransferStage stage(const Exchange& exchange) {
    return exchange.in_body ? TransferStage::Read : TransferStage::Send;
  }

  std::expected<void, TransferError> timed_out(const Exchange& exchange) const {
    if (exchange.in_body) {
      return fail(TransferStage::Read,
                  "le fichier n’est pas arrivé en entier en " + duration_text(limits_.body));
    }
    return fail(TransferStage::Send, "aucune réponse du serveur en " + duration_text(limits_.head));
  }

  std::expected<void, TransferError> finished(const Exchange& exchange) {
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    if (exchange.sink_error) return fail(TransferStage::Write, *exchange.sink_error);
    if (exchange.redirected) return {};
    if (exchange.error_status) {
      return fail(TransferStage::Send,
                  "le serveur a répondu avec le statut " + std::to_string(*exchange.error_status));
    }
    if (result != CURLE_OK) return fail(stage(exchange), curl_text(result));
    if (!exchange.in_body) return fail(TransferStage::Send, "réponse sans en-tête");
    return {};
  }

  const DownloadLimits& limits_;
  BodySink& sink_;
  const std::atomic<bool>* stop_;
  Easy easy_;
  Multi multi_;
  char error_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::expected<void, TransferError> fetch_download(const std::string& url,
                                                  const std::optional<std::string>& authorization,
                                                  const DownloadLimits& limits, BodySink& sink,
                                                  const std::atomic<bool>* stop) {
  Transfer transfer(limits, sink, stop);
  return transfer.run(url, authorization);
}

}  // namespace telvanor
