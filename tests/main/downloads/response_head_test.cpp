// Reading response heads: which answers are bodies, redirects or failures.

#include "main/downloads/response_head.hpp"

#include <gtest/gtest.h>

namespace telvanor {
namespace {

struct HeadCase {
  const char* head;
  std::optional<ResponseVerdict> verdict;
  long status;
  const char* location;
};

TEST(ResponseHead, VerdictsOfFinalHeads) {
  using enum ResponseVerdict;
  const HeadCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", kBody, 200, ""},
      {"HTTP/1.1 302 Found\r\nLocation:  /f \r\n\r\n", kRedirect, 302, "/f"},
      {"HTTP/1.1 308 Permanent\r\nlocation: http://x/\r\n\r\n", kRedirect, 308, "http://x/"},
      {"HTTP/1.1 302 Found\r\n\r\n", kFailure, 302, ""},
      {"HTTP/1.1 304 Not Modified\r\nLocation: /f\r\n\r\n", kFailure, 304, "/f"},
      {"HTTP/1.1 300 Multiple\r\nLocation: /f\r\n\r\n", kFailure, 300, "/f"},
      {"HTTP/1.1 404 Not Found\r\n\r\n", kFailure, 404, ""},
      // An interim head, then the real one; its Location does not carry over.
      {"HTTP/1.1 100 Continue\r\nLocation: /old\r\n\r\nHTTP/1.1 307 Temp\r\n\r\n", kFailure, 307, ""},
      {"HTTP/1.1 200 OK\nX: y\n\n", kBody, 200, ""},
      {"HTTP/1.1 200 OK\r\n", std::nullopt, 0, ""},
      {"HTTP/1.1 2x0 OK\r\n\r\n", std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    long status = 0;
    std::string location;
    EXPECT_EQ(read_response_head(c.head, &status, &location), c.verdict) << c.head;
    if (!c.verdict) continue;
    EXPECT_EQ(status, c.status) << c.head;
    EXPECT_EQ(location, c.location) << c.head;
  }
}

}  // namespace
}  // namespace telvanor
