#pragma once
// The lines of an HTTP response head as libcurl hands them over one by one:
// the status line, the header lines and the blank line that ends the head;
// and what a download makes of the heads they form. No I/O, so that any bytes
// a server sends can be fed to it.

#include <optional>
#include <string>
#include <string_view>

namespace telvanor {

struct ResponseHeadLine {
  enum class Kind { kStatus, kHeader, kEnd };
  Kind kind = Kind::kHeader;
  // Status: the three-digit code, 0 when the line holds none.
  long status = 0;
  // Header: the value of a Location header, blanks around it dropped.
  std::optional<std::string> location;
};

// `raw` with its line break, as received.
ResponseHeadLine read_response_head_line(std::string_view raw);

// What a complete final head says to do.
enum class ResponseVerdict {
  kBody,      // a success: the body is the file
  kRedirect,  // 301, 302, 303, 307 or 308 with a Location: follow it
  kFailure,   // any other 3xx, or 400 to 599: the download failed
};

// Whether a status with a Location is a redirect to follow.
bool followed_redirect_status(long status);

// The heads of one request, line by line as they arrive (interim ones, then
// the final one).
class ResponseHeadReader {
 public:
  enum class Step {
    kMore,      // the head goes on
    kInterim,   // an interim (1xx) head ended; the real one follows
    kComplete,  // the final head ended: see verdict()
  };

  Step line(std::string_view raw);

  // The status of the last status line (0 when it could not be read).
  long status() const { return status_; }
  // The Location of the current head, blanks around it dropped.
  const std::optional<std::string>& location() const { return location_; }
  ResponseVerdict verdict() const;

 private:
  long status_ = 0;
  std::optional<std::string> location_;
};

// Reads a whole head (lines ending in LF or CRLF): the verdict of its final
// head, or nothing when the text ends before one.
std::optional<ResponseVerdict> read_response_head(std::string_view text, long* status = nullptr,
                                                  std::string* location = nullptr);

}  // namespace telvanor
