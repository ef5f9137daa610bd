#pragma once
// The lines of an HTTP response head as libcurl hands them over one by one:
// the status line, the header lines and the blank line that ends the head.

#include <optional>
#include <string>
#include <string_view>

namespace telvanor {

struct ResponseHeadLine {
  enum class Kind { Status, Header, End };
  Kind kind = Kind::Header;
  // Status: the three-digit code, 0 when the line holds none.
  long status = 0;
  // Header: the value of a Location header, blanks around it dropped.
  std::optional<std::string> location;
};

// `raw` with its line break, as received.
ResponseHeadLine read_response_head_line(std::string_view raw);

}  // namespace telvanor
