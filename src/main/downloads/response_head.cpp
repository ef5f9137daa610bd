/*
 * Reads response heads line by line, with no I/O. read_response_head_line classifies one raw line.
 * ResponseHeadReader keeps the last status and the current head's Location across lines and
 * reports when an interim or final head ends. verdict() then maps the final head to body, redirect
 * or failure. read_response_head drives a reader over a whole text and stops at the first final
 * head.
 */
#include "main/downloads/response_head.hpp"

#include "base/text.hpp"

namespace telvanor {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Only the text's prefix is lowered, so prefix must be given in lowercase.
  return text.size() >= prefix.size() && base::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

std::string_view strip_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

ResponseHeadLine read_response_head_line(std::string_view raw) {
  ResponseHeadLine read;
  std::string_view line = strip_line(raw);
  if (line.starts_with("HTTP/")) {
    read.kind = ResponseHeadLine::Kind::kStatus;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // The code is the three characters after the first space: "HTTP/1.1 302 Found" gives 302 and
      // "HTTP/2 200" gives 200. "HTTP/1.1 20" yields a two-character code, which the size check
      // rejects, so status stays 0.
      std::string_view code = line.substr(space + 1, 3);
      if (auto parsed = base::parse_u64(code); parsed && code.size() == 3)
        read.status = static_cast<long>(*parsed);
    }
    return read;
  }
  if (line.empty()) {
    read.kind = ResponseHeadLine::Kind::kEnd;
    return read;
  }
  // "location:" is 9 bytes; "Location:  /next " yields "/next".
  if (starts_with_ignoring_case(line, "location:")) read.location = std::string(trim_blanks(line.substr(9)));
  return read;
}

bool followed_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ResponseHeadReader::Step ResponseHeadReader::line(std::string_view raw) {
  ResponseHeadLine read = read_response_head_line(raw);
  switch (read.kind) {
    case ResponseHeadLine::Kind::kStatus:
      status_ = read.status;
      // Each status line starts a new head, so a Location from an interim head is forgotten.
      location_.reset();
      return Step::kMore;
    case ResponseHeadLine::Kind::kEnd:
      // Below 200 includes an unreadable status of 0, which also gives kInterim.
      return status_ < 200 ? Step::kInterim : Step::kComplete;
    case ResponseHeadLine::Kind::kHeader:
      if (read.location) location_ = std::move(read.location);
      return Step::kMore;
  }
  return Step::kMore;
}

ResponseVerdict ResponseHeadReader::verdict() const {
  // A 3xx is followed only with one of the five statuses and a Location; 304, or 302 without
  // Location, fails.
  if (status_ >= 300 && status_ <= 399) {
    return followed_redirect_status(status_) && location_ ? ResponseVerdict::kRedirect
                                                          : ResponseVerdict::kFailure;
  }
  if (status_ >= 400 && status_ <= 599) return ResponseVerdict::kFailure;
  // Everything else, such as 200 or 204, means a body.
  return ResponseVerdict::kBody;
}

std::optional<ResponseVerdict> read_response_head(std::string_view text, long* status,
                                                  std::string* location) {
  ResponseHeadReader reader;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Each line keeps its LF; a last line without LF is taken whole.
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    if (reader.line(line) != ResponseHeadReader::Step::kComplete) continue;
    if (status != nullptr) *status = reader.status();
    if (location != nullptr) *location = reader.location().value_or("");
    return reader.verdict();
  }
  // The text ended before a final head's blank line.
  return std::nullopt;
}

}  // namespace telvanor
