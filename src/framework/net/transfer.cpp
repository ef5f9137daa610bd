/*
 * Runs HTTP GETs on one libcurl easy handle driven through a multi handle, streaming header lines
 * and body chunks to a TransferHandler. create initializes libcurl once, makes both handles and
 * sets the options shared by every request. get attaches the URL, headers and handler, then drive
 * polls in short slices until curl finishes, the handler stops, or its deadline passes. finished
 * turns curl's result into an Outcome, and status and content_length read what the last request on
 * the same easy handle left behind.
 */
#include "framework/net/transfer.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace fw::net {
namespace {

// The longest single wait, so that a stop request or a deadline is seen soon.
constexpr std::chrono::milliseconds kPollSlice{200};

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool global_init() {
  // A function-local static runs curl_global_init once even across threads and remembers a failure
  // for every later create.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Nothing may unwind through libcurl: a callback that throws ends the request.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  // A return other than `length` makes libcurl abort the transfer with CURLE_WRITE_ERROR; a
  // handler's false or exception does the same.
  const std::size_t length = size * count;
  try {
    return static_cast<TransferHandler*>(user)->header_line(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  const std::size_t length = size * count;
  try {
    return static_cast<TransferHandler*>(user)->body(std::span<const char>(data, length)) ? length : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

struct Transfer::Impl {
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::unique_ptr<CURLM, MultiCleanup> multi;
  std::string user_agent;
  std::string ca_file;
  std::string protocols;
  // Filled by libcurl with detail about the last failure; get clears its first byte before each
  // request so an old message is never reported.
  char error[CURL_ERROR_SIZE] = {};

  std::string curl_text(CURLcode code) const {
    if (error[0] != '\0') return std::string(error);
    return curl_easy_strerror(code);
  }

  TransferResult drive(TransferHandler& handler) {
    for (;;) {
      int running = 0;
      CURLMcode code = curl_multi_perform(multi.get(), &running);
      if (code != CURLM_OK) return {Outcome::kFailed, curl_multi_strerror(code)};
      // One handle only, so zero running means this request has ended.
      if (running == 0) return finished();
      // Checked after each perform, so a stop is seen within about one poll slice.
      if (handler.stopped()) return {Outcome::kStopped, {}};
      auto wait = kPollSlice;
      if (auto deadline = handler.deadline()) {
        // With 150 ms left the poll waits 151 ms; with 900 ms it waits 201. The added millisecond
        // makes up for the truncating cast, so the loop does not wake just short of the deadline
        // and poll with a zero wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return {Outcome::kTimedOut, {}};
        wait = std::min(left, kPollSlice);
      }
      code = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()) + 1, nullptr);
      if (code != CURLM_OK) return {Outcome::kFailed, curl_multi_strerror(code)};
    }
  }

  TransferResult finished() {
    CURLcode result = CURLE_OK;
    int left = 0;
    // Drains every queued message; the result of the DONE message is kept.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    // A write error comes from a callback's short count, so it is reported as the handler aborting
    // rather than as a failure.
    if (result == CURLE_WRITE_ERROR) return {Outcome::kAborted, {}};
    if (result != CURLE_OK) return {Outcome::kFailed, curl_text(result)};
    return {Outcome::kDone, {}};
  }
};

Transfer::Transfer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transfer::Transfer(Transfer&&) noexcept = default;
Transfer& Transfer::operator=(Transfer&&) noexcept = default;
Transfer::~Transfer() = default;

std::expected<Transfer, std::string> Transfer::create(const TransferOptions& options) {
  if (!global_init()) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  auto impl = std::make_unique<Impl>();
  impl->easy.reset(curl_easy_init());
  impl->multi.reset(curl_multi_init());
  if (!impl->easy || !impl->multi) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  impl->user_agent = options.user_agent;
  impl->ca_file = options.ca_file;
  impl->protocols = options.protocols;
  CURL* easy = impl->easy.get();
  // Every setopt result is kept and checked after the list, the first failure becoming the error
  // text.
  std::vector<CURLcode> codes = {
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl->error),
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, impl->protocols.c_str()),
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, impl->protocols.c_str()),
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L),
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.max_redirects),
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
      curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)),
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
  };
  // Empty strings leave libcurl's own user agent and certificate store in place.
  if (!impl->user_agent.empty())
    codes.push_back(curl_easy_setopt(easy, CURLOPT_USERAGENT, impl->user_agent.c_str()));
  if (!impl->ca_file.empty()) codes.push_back(curl_easy_setopt(easy, CURLOPT_CAINFO, impl->ca_file.c_str()));
  if (options.timeout) {
    codes.push_back(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count())));
  }
  if (options.stall_time) {
    // Aborts when fewer than 1 byte per second arrives for stall_time's count, which libcurl reads
    // as seconds; CURLOPT_TIMEOUT_MS above takes milliseconds.
    codes.push_back(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    codes.push_back(
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_time->count())));
  }
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  }
  return Transfer(std::move(impl));
}

TransferResult Transfer::get(const std::string& url, const std::vector<std::string>& headers,
                             TransferHandler& handler) {
  CURL* easy = impl_->easy.get();
  impl_->error[0] = '\0';
  std::unique_ptr<curl_slist, ListCleanup> list;
  for (const std::string& header : headers) {
    // curl_slist_append returns the list head, which after the first header is the same pointer
    // `list` holds. Releasing first keeps reset from freeing it; on failure `list` still owns and
    // frees the old list.
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (grown == nullptr) return {Outcome::kFailed, curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
    (void)list.release();
    list.reset(grown);
  }
  // A null header list clears any custom headers left from an earlier request.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &handler);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &handler);
  if (CURLMcode code = curl_multi_add_handle(impl_->multi.get(), easy); code != CURLM_OK) {
    return {Outcome::kFailed, curl_multi_strerror(code)};
  }
  TransferResult result = impl_->drive(handler);
  // Removed whatever the outcome so the same easy handle can be added again by the next get.
  curl_multi_remove_handle(impl_->multi.get(), easy);
  // `list` frees the headers on return, so the handle must not keep pointing at them.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  return result;
}

long Transfer::status() const {
  long status = 0;
  // Stays 0 when no response arrived or the query fails.
  curl_easy_getinfo(impl_->easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> Transfer::content_length() const {
  // libcurl reports -1 when the length is unknown, which becomes nullopt.
  curl_off_t length = -1;
  if (curl_easy_getinfo(impl_->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

}  // namespace fw::net
