#include "framework/updater/https_client.hpp"

#include <curl/curl.h>

#include <memory>

namespace fw::updater {
namespace {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

constexpr long kMaxRedirects = 10;

bool global_init() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// What one transfer's write callback works with.
struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  std::optional<std::string> failure;  // set by the callback when it aborts
};

long status_of(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::optional<std::uint64_t> announced_length(CURL* easy) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

std::string status_failure(long status) {
  return "the server answered with status " + std::to_string(status);
}

size_t write_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    const long status = status_of(transfer->easy);
    if (status < 200 || status > 299) {
      transfer->failure = status_failure(status);
      return 0;
    }
    auto taken = (*transfer->sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), length),
                                   announced_length(transfer->easy));
    if (!taken) {
      transfer->failure = taken.error();
      return 0;
    }
    return length;
  } catch (const std::exception& error) {
    transfer->failure = error.what();
  } catch (...) {
    transfer->failure = "unexpected failure while receiving";
  }
  return 0;
}

std::expected<Easy, std::string> make_request(const std::string& url, const TransportOptions& options,
                                              char* error_buffer) {
  if (!global_init()) return std::unexpected(std::string("the HTTP library cannot start"));
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("the HTTP library cannot start"));
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // https only, on redirects too: nothing ever comes over plain http.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  return easy;
}

std::expected<void, std::string> perform(CURL* easy, Transfer& transfer, const char* error_buffer,
                                         const std::string& url) {
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(easy);
  if (transfer.failure) return std::unexpected(*transfer.failure + " (" + url + ")");
  if (code != CURLE_OK) {
    std::string reason = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return std::unexpected(reason + " (" + url + ")");
  }
  // A body-less answer never reaches the callback: its status is checked here.
  const long status = status_of(easy);
  if (status < 200 || status > 299) return std::unexpected(status_failure(status) + " (" + url + ")");
  return {};
}

}  // namespace

std::expected<std::string, std::string> https_get(const std::string& url, const TransportOptions& options,
                                                  std::chrono::milliseconds timeout, std::size_t max_bytes) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto easy = make_request(url, options, error_buffer);
  if (!easy) return std::unexpected(easy.error());
  curl_easy_setopt(easy->get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  std::string body;
  const BodySink sink = [&body, max_bytes](std::span<const std::uint8_t> chunk,
                                           std::optional<std::uint64_t>) -> std::expected<void, std::string> {
    if (chunk.size() > max_bytes - body.size()) {
      return std::unexpected("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    }
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return {};
  };
  Transfer transfer{easy->get(), &sink, std::nullopt};
  if (auto done = perform(easy->get(), transfer, error_buffer, url); !done)
    return std::unexpected(done.error());
  return body;
}

std::expected<void, std::string> https_stream(const std::string& url, const TransportOptions& options,
                                              std::chrono::seconds stall_timeout, const BodySink& sink) {
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto easy = make_request(url, options, error_buffer);
  if (!easy) return std::unexpected(easy.error());
  // Less than one byte a second for the whole window counts as a stalled transfer.
  curl_easy_setopt(easy->get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy->get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_timeout.count()));
  Transfer transfer{easy->get(), &sink, std::nullopt};
  return perform(easy->get(), transfer, error_buffer, url);
}

}  // namespace fw::updater
