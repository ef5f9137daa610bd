// The frame server over real loopback sockets.

#include "native_capture/frame_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "native_capture/frame_http.hpp"
#include "native_capture/loopback_peer.hpp"
#include "native_capture/mjpeg_frame.hpp"
#include "test_frames.hpp"

namespace {

using namespace std::chrono_literals;
using capture_test::http_exchange;
using capture_test::parse_head;
using capture_test::request;
using native_capture::CapturedFrame;
using native_capture::LatestFrame;

// Every fixed answer below must repeat this origin text exactly, since each is compared byte for
// byte with what the server sends.
constexpr std::string_view kOrigin = "app://localhost";

// The 404 answer for anything refused: wrong path, wrong method, a foreign origin or host, another
// user, or a head that never ends.
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\n"
    "Access-Control-Allow-Origin: app://localhost\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

// The preflight answer; the request table shows it is given for OPTIONS on any path, not only the
// frame path.
const std::string kPreflight =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: app://localhost\r\n"
    "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Access-Control-Max-Age: 86400\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

// The frame endpoint sends this when its wait ends with nothing newer to send, or when a stop
// arrives during the wait.
const std::string kNoFrame =
    "HTTP/1.1 204 No Content\r\n"
    "Cache-Control: no-store\r\n"
    "Access-Control-Allow-Origin: app://localhost\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

// The multipart stream head: it has no Content-Length, so the stream runs until the server closes
// the connection.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=telvanorframe\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n"
    "Pragma: no-cache\r\n"
    "Access-Control-Allow-Origin: app://localhost\r\n"
    "Connection: close\r\n"
    "\r\n";

// The fixed answers differ from the wildcard form only by the origin text.
constexpr std::size_t kOriginExtra = kOrigin.size() - 1;

// Runs `work` on a thread of its own that holds another user's credentials
// (nobody's). The kernel keeps credentials per thread: the raw system calls
// change only that thread's, where the C library's wrappers would change every
// thread's. No fork: the child of a threaded process may not even allocate.
template <class Work>
bool as_another_user(Work&& work) {
  // This is written on the worker thread and read only after join(), which orders the write before
  // the read.
  bool switched = false;
  // A fresh thread is used so that only it loses root; the test thread keeps its credentials for
  // the requests that follow.
  std::thread thread([&] {
    // Groups are dropped and the group is set before the user, because once the user id is no
    // longer root the thread can no longer change its groups or group.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, 65534, 65534, 65534) != 0 ||
        ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0) {
      return;
    }
    // `work` runs only when all three calls succeeded, so a true result means it really ran as the
    // other user.
    switched = true;
    work();
  });
  thread.join();
  return switched;
}

// Each test gets its own server on a port the system picks, with a fresh stop flag and an empty
// frame slot shared with the server.
class FrameServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = native_capture::start_frame_server(stop_, slot_, std::string(kOrigin));
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    ASSERT_TRUE(server_.frame_url.starts_with(kPrefix));
    ASSERT_TRUE(server_.frame_url.ends_with("/native-capture/frame"));
    // A URL with no digits after the prefix makes stoul throw, so a malformed URL fails here
    // rather than leaving port 0.
    port_ = static_cast<std::uint16_t>(std::stoul(server_.frame_url.substr(kPrefix.size())));
    ASSERT_NE(port_, 0);
  }

  // Stopping in TearDown keeps a server thread from outliving the fixture that owns its shared
  // stop flag and slot.
  void TearDown() override { stop(); }

  // stop() can run twice, first in a test and then in TearDown; the joinable() check keeps the
  // second call from joining again. The join result must hold a value, so a server that ended with
  // an error fails the test.
  void stop() {
    stop_->store(true);
    if (server_.thread.joinable()) {
      EXPECT_TRUE(server_.thread.join().has_value());
    }
  }

  // Every answer must end with the server closing the connection; that is how replies are
  // delimited here.
  std::string get(std::string_view target, std::string_view extra = "") {
    auto reply = http_exchange(port_, request("GET", target, port_, extra));
    EXPECT_TRUE(reply.closed);
    return reply.bytes;
  }

  // Shared ownership lets the server thread hold the flag and the slot for as long as it runs.
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LatestFrame> slot_ = std::make_shared<LatestFrame>();
  native_capture::FrameServer server_;
  std::uint16_t port_ = 0;
};

TEST_F(FrameServerTest, FixedAnswersKeepTheirLengthsApartFromTheOrigin) {
  EXPECT_EQ(kNotFound.size(), 121 + kOriginExtra);
  EXPECT_EQ(kPreflight.size(), 236 + kOriginExtra);
  EXPECT_EQ(kNoFrame.size(), 122 + kOriginExtra);
  EXPECT_EQ(kStreamHead.size(), 216 + kOriginExtra);
  EXPECT_EQ(native_capture::not_found_answer(kOrigin), kNotFound);
  EXPECT_EQ(native_capture::preflight_answer(kOrigin), kPreflight);
  EXPECT_EQ(native_capture::no_frame_answer(kOrigin), kNoFrame);
  EXPECT_EQ(native_capture::stream_head(kOrigin), kStreamHead);
}

// One frame is published first, so the frame path answers at once with 200 instead of waiting.
TEST_F(FrameServerTest, RequestTable) {
  slot_->publish(capture_test::jpeg_frame(1, 16, 16));
  std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string request;
    std::string expected_start;
  };
  // The table pins the routing. An empty or cut-off request is a 404, and so is a lowercase
  // method. OPTIONS is answered on any path. HEAD is accepted only for the frame. A path that
  // merely starts with the frame path, such as "frameworks", still gets the frame.
  const Case cases[] = {
      {"", kNotFound},
      {"GET /na", kNotFound},
      {"OPTIONS /native-capture/frame HTTP/1.1\r\n" + host + "\r\n", kPreflight},
      {"OPTIONS /anything/else HTTP/1.1\r\n" + host + "\r\n", kPreflight},
      {"POST /native-capture/frame HTTP/1.1\r\n" + host + "\r\n", kNotFound},
      {"HEAD /native-capture/mjpeg HTTP/1.1\r\n" + host + "\r\n", kNotFound},
      {"GET /index.html HTTP/1.1\r\n" + host + "\r\n", kNotFound},
      {"GET /native-capture HTTP/1.1\r\n" + host + "\r\n", kNotFound},
      {"get /native-capture/frame HTTP/1.1\r\n" + host + "\r\n", kNotFound},
      {"GET /native-capture/frame HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET /native-capture/frameworks HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK\r\n"},
      {"HEAD /native-capture/frame HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    auto reply = http_exchange(port_, c.request);
    EXPECT_TRUE(reply.closed) << c.request;
    // The fixed answers are compared whole; a 200 carries frame bytes, so only its status line is
    // checked.
    bool fixed = c.expected_start == kNotFound || c.expected_start == kPreflight;
    if (fixed) {
      EXPECT_EQ(reply.bytes, c.expected_start) << c.request;
    } else {
      EXPECT_TRUE(reply.bytes.starts_with(c.expected_start)) << c.request;
    }
  }
}

TEST_F(FrameServerTest, OnlyTheApplicationsOwnPagesAreAnswered) {
  slot_->publish(capture_test::jpeg_frame(1, 16, 16));
  const std::string port = std::to_string(port_);
  struct Case {
    std::string head;  // everything after the request line
    bool answered;
  };
  // Among the refused cases: a second Host line, a Host without a port, a port with a digit in
  // front, an "Origin: null", and a head with no blank line to end it.
  const Case cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n\r\n", true},
      {"Host: localhost:" + port + "\r\n\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: app://localhost\r\n\r\n", true},
      {"host:127.0.0.1:" + port + "\r\norigin:  app://localhost\r\n\r\n", true},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n\r\n", false},
      {"Origin: http://127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", false},
      {"Host: evil.example:" + port + "\r\n\r\n", false},
      {"Host: 127.0.0.1\r\n\r\n", false},
      {"Host: 127.0.0.1:1" + port + "\r\n\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n\r\n", false},
      {"\r\n", false},
      {"Host: 127.0.0.1:" + port + "\r\n", false},  // head never ends
  };
  // Each head is tried with three request lines, so the Host and Origin checks hold for the frame,
  // the preflight and the stream alike.
  for (const auto& c : cases) {
    for (std::string_view method :
         {"GET /native-capture/frame", "OPTIONS /native-capture/frame", "GET /native-capture/mjpeg"}) {
      std::string text = std::string(method) + " HTTP/1.1\r\n" + c.head;
      if (!c.answered) {
        auto reply = http_exchange(port_, text);
        EXPECT_EQ(reply.bytes, kNotFound) << text;
        continue;
      }
      // An open stream would hold the one-connection server; streams are
      // covered by their own test.
      if (method.starts_with("GET /native-capture/mjpeg")) continue;
      // An accepted request must carry the allowed origin header, whether it is a preflight or a
      // frame.
      auto reply = http_exchange(port_, text);
      EXPECT_NE(reply.bytes, kNotFound) << text;
      EXPECT_NE(reply.bytes.find("Access-Control-Allow-Origin: app://localhost\r\n"), std::string::npos);
    }
  }
}

// The connection opened here is accepted in the same process, so its peer must resolve to this
// process's effective user id.
TEST(LoopbackPeer, OwnConnectionsBelongToThisUser) {
  auto listener = native_capture::listen_loopback(0, 4);
  ASSERT_TRUE(listener.has_value());
  auto port = native_capture::local_port(*listener);
  ASSERT_TRUE(port.has_value());
  capture_test::StreamClient client(*port, "x");
  ASSERT_TRUE(client.connected());
  auto accepted = native_capture::accept_connection(*listener);
  ASSERT_TRUE(accepted.has_value());
  // The same id is reached both as a number and through the yes/no check that the server uses.
  EXPECT_EQ(native_capture::peer_user_id(*accepted), static_cast<std::uint32_t>(::geteuid()));
  EXPECT_TRUE(native_capture::peer_is_this_user(*accepted));
}

// Another user's process on the same machine gets nothing, whatever it sends.
TEST_F(FrameServerTest, OtherUsersAreRefused) {
  // Only root can switch to another user, so the test skips itself rather than fail elsewhere.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  slot_->publish(capture_test::jpeg_frame(1, 16, 16));
  // The request is complete and carries the right Host and Origin, so the other user is the only
  // reason it could be refused.
  const std::string text = request("GET", "/native-capture/frame", port_, "Origin: app://localhost\r\n");
  std::string received;
  // The 3000 ms limit bounds the exchange in case the connection is never answered or closed.
  ASSERT_TRUE(as_another_user([&] { received = http_exchange(port_, text, 3000ms).bytes; }));
  EXPECT_EQ(received, kNotFound);
  // The same request from this user is answered.
  EXPECT_TRUE(get("/native-capture/frame").starts_with("HTTP/1.1 200 OK\r\n"));
}

// The table pins how the after value is read. Only the exact lowercase key in the request target
// counts, and the first valid occurrence wins. An optional '+' and leading zeros are accepted.
// Anything negative, empty, non-numeric or above 2^64 - 1 reads as 0. Parsing stops at whitespace,
// and a CRLF inside the request line ends the target.
TEST(ParseAfterQuery, Table) {
  struct Case {
    std::string_view request;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"GET /native-capture/frame?after=12 HTTP/1.1\r\n", 12},
      {"GET /native-capture/frame?after=+5 HTTP/1.1", 5},
      {"GET /native-capture/frame?after=-1 HTTP/1.1", 0},
      {"GET /native-capture/frame?after=abc HTTP/1.1", 0},
      {"GET /native-capture/frame?after= HTTP/1.1", 0},
      {"GET /native-capture/frame?after HTTP/1.1", 0},
      {"GET /native-capture/frame?after=18446744073709551616 HTTP/1.1", 0},
      {"GET /native-capture/frame?after=18446744073709551615 HTTP/1.1", 18446744073709551615ull},
      {"GET /native-capture/frame?after=007 HTTP/1.1", 7},
      {"GET /native-capture/frame?After=5 HTTP/1.1", 0},
      {"GET /native-capture/frame?t=1718000000000&after=12 HTTP/1.1", 12},
      {"GET /native-capture/frame?after=x&after=9 HTTP/1.1", 9},
      {"GET /native-capture/frame?after=3&after=9 HTTP/1.1", 3},
      {"GET /native-capture/frame?x?after=3 HTTP/1.1", 0},
      {"GET /native-capture/frame?after=3?x HTTP/1.1", 3},
      {"GET /native-capture/frame?after=1 2 HTTP/1.1", 1},
      {"GET /native-capture/frame HTTP/1.1\r\nX: ?after=4", 0},
      {"GET\r\n/native-capture/frame?after=4", 0},
      {"GET    /native-capture/frame?after=4\tHTTP/1.1", 4},
      {"GET", 0},
      {"", 0},
  };
  // A result of 0 stands for "absent" throughout, so invalid and missing values cannot be told
  // apart by the caller.
  for (const auto& c : cases) {
    EXPECT_EQ(native_capture::parse_after_query(c.request), c.expected) << c.request;
  }
}

// With the slot empty and no after value, the server holds the request and then answers with the
// empty 204.
TEST_F(FrameServerTest, BeforeAnyFrameTheLongWaitEndsWithNoFrame) {
  auto reply = http_exchange(port_, request("GET", "/native-capture/frame?t=1", port_));
  EXPECT_EQ(reply.bytes, kNoFrame);
  // The lower bound shows the server really waited; the upper bound only guards against a hang.
  EXPECT_GE(reply.elapsed, 880ms);
  EXPECT_LT(reply.elapsed, 4000ms);
}

// An after equal to the newest sequence (12), or beyond it (400), gets the shorter wait before the
// 204.
TEST_F(FrameServerTest, AfterTheNewestSequenceTheShortWaitEndsWithNoFrame) {
  slot_->publish(capture_test::jpeg_frame(12, 16, 16));
  // The first target also carries an unrelated t key ahead of after, which must not stop after
  // from being found.
  for (std::string_view target : {"/native-capture/frame?t=99&after=12", "/native-capture/frame?after=400"}) {
    auto reply = http_exchange(port_, request("GET", target, port_));
    EXPECT_EQ(reply.bytes, kNoFrame) << target;
    EXPECT_GE(reply.elapsed, 90ms);
    EXPECT_LT(reply.elapsed, 700ms);
  }
}

TEST_F(FrameServerTest, InvalidAfterValuesCountAsAbsent) {
  slot_->publish(capture_test::jpeg_frame(12, 16, 16));
  // Each of these values parses as 0, so the newest frame (12) is sent at once, just as if no
  // after were given.
  for (std::string_view value : {"-1", "abc", "", "18446744073709551616"}) {
    std::string target = "/native-capture/frame?after=" + std::string(value);
    auto head = parse_head(get(target));
    ASSERT_TRUE(head.has_value()) << target;
    EXPECT_EQ(head->header("X-Telvanor-Sequence"), "12") << target;
  }
  // An after below the newest sequence (5 < 12) skips straight to frame 12; frames 6 to 11 are
  // never waited for.
  auto skipped = parse_head(get("/native-capture/frame?after=5"));
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->header("X-Telvanor-Sequence"), "12");
}

// Frame 13 is published 40 ms into a wait for anything after 12; the reply must carry 13 together
// with its own width of 24.
TEST_F(FrameServerTest, ANewerFrameArrivingDuringTheWaitIsSent) {
  slot_->publish(capture_test::jpeg_frame(12, 16, 16));
  auto newer = capture_test::jpeg_frame(13, 24, 8);
  std::thread producer([&] {
    std::this_thread::sleep_for(40ms);
    slot_->publish(newer);
  });
  // Connecting and sending happen while the producer thread sleeps, so the server is already
  // waiting when frame 13 arrives.
  auto reply = http_exchange(port_, request("GET", "/native-capture/frame?t=5&after=12", port_));
  producer.join();
  auto head = parse_head(reply.bytes);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(head->header("X-Telvanor-Sequence"), "13");
  EXPECT_EQ(head->header("X-Telvanor-Width"), "24");
  // The lower bound of 35 ms shows the reply came from the newer frame and not from an immediate
  // answer.
  EXPECT_GE(reply.elapsed, 35ms);
  EXPECT_LT(reply.elapsed, 800ms);
}

// A raw frame is sent as its stored bytes with Content-Length 1920 × 1080 × 4 = 8294400, and the
// head spells out the dimensions, pixel format and byte length.
TEST_F(FrameServerTest, RawFrameIsServedAsTheSlotHoldsIt) {
  auto frame = capture_test::raw_frame(7, 1920, 1080);
  // 2^64 + 5 = 18446744073709551621 must be written out whole in the Captured-At header, so the
  // timestamp is not cut to 64 bits.
  frame.captured_at = (native_capture::u128(1) << 64) + 5;  // beyond 64 bits
  slot_->publish(frame);
  // A whole 8 MB frame: the limit only guards against a hang.
  auto reply = http_exchange(port_, request("GET", "/native-capture/frame", port_), 30000ms);
  const std::string expected_head =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/x-telvanor-bgra\r\n"
      "Content-Length: 8294400\r\n"
      "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n"
      "Pragma: no-cache\r\n"
      "Access-Control-Allow-Origin: app://localhost\r\n"
      "Access-Control-Expose-Headers: X-Telvanor-Sequence, X-Telvanor-Width, X-Telvanor-Height, "
      "X-Telvanor-Captured-At, X-Telvanor-Byte-Length, X-Telvanor-Pixel-Format, X-Telvanor-Capture-Fps\r\n"
      "X-Telvanor-Pixel-Format: bgra\r\n"
      "X-Telvanor-Sequence: 7\r\n"
      "X-Telvanor-Width: 1920\r\n"
      "X-Telvanor-Height: 1080\r\n"
      "X-Telvanor-Captured-At: 18446744073709551621\r\n"
      "X-Telvanor-Byte-Length: 8294400\r\n"
      "X-Telvanor-Capture-Fps: 30\r\n"
      "Connection: close\r\n"
      "\r\n";
  // The size is checked before any substr, so a short reply fails cleanly instead of producing
  // misleading comparisons.
  ASSERT_EQ(reply.bytes.size(), expected_head.size() + 1920 * 1080 * 4);
  EXPECT_EQ(reply.bytes.substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(reply.bytes.substr(expected_head.size()), std::string(frame.bytes->begin(), frame.bytes->end()));
}

// The pixel format header follows from the content type: rgba, bgra, or "encoded" for the JPEG
// frame. Content-Type and the body must match the frame exactly.
TEST_F(FrameServerTest, PixelFormatFollowsTheContentType) {
  struct Case {
    CapturedFrame frame;
    std::string format;
  };
  Case cases[] = {
      {capture_test::raw_frame(1, 8, 4, native_capture::kContentTypeRgba), "rgba"},
      {capture_test::raw_frame(2, 8, 4, native_capture::kContentTypeBgra), "bgra"},
      {capture_test::jpeg_frame(3, 8, 4), "encoded"},
  };
  for (auto& c : cases) {
    slot_->publish(c.frame);
    std::string bytes = get("/native-capture/frame");
    auto head = parse_head(bytes);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->header("X-Telvanor-Pixel-Format"), c.format);
    EXPECT_EQ(head->header("Content-Type"), c.frame.content_type);
    // head_length includes the blank line, so what follows it is exactly the body.
    EXPECT_EQ(bytes.substr(head->head_length), std::string(c.frame.bytes->begin(), c.frame.bytes->end()));
  }
}

// A HEAD request gets the same head that GET sends, with no body; the GET is made first to get
// that head.
TEST_F(FrameServerTest, HeadGetsTheFullHeadAndNoBody) {
  slot_->publish(capture_test::jpeg_frame(4, 32, 16));
  std::string with_body = get("/native-capture/frame");
  auto reply = http_exchange(port_, request("HEAD", "/native-capture/frame", port_));
  auto head = parse_head(with_body);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(reply.bytes, with_body.substr(0, head->head_length));
}

// Splits the stream body into parts: (part head, JPEG bytes).
struct StreamPart {
  // This is the part head, whose first line is the boundary line.
  capture_test::ParsedHead head;
  std::string jpeg;
};

// The helper reads the part that starts at `offset`. It first reads one byte more at a time, up to
// 100 times with 3 s each, until a full head parses. It then waits for the body and its trailing
// CRLF. On success, `offset` moves to the next part.
bool next_part(capture_test::StreamClient& client, std::size_t& offset, StreamPart& part) {
  auto& buffer = client.buffer();
  std::optional<capture_test::ParsedHead> head;
  for (int i = 0; i < 100 && !(head = parse_head(std::string_view(buffer).substr(offset))); ++i) {
    if (!client.read_at_least(buffer.size() + 1, 3s)) return false;
  }
  if (!head) return false;
  std::size_t length = std::stoul(head->header("Content-Length").value_or("0"));
  // For example, with offset 216, a 120-byte head and Content-Length 500, end is 216 + 120 + 500 +
  // 2 = 838. A missing Content-Length counts as 0.
  std::size_t end = offset + head->head_length + length + 2;
  if (!client.read_at_least(end, 5s)) return false;
  part.head = *head;
  part.jpeg = buffer.substr(offset + head->head_length, length);
  // Each part must end with CRLF after its JPEG bytes, before the next boundary.
  EXPECT_EQ(buffer.substr(end - 2, 2), "\r\n");
  offset = end;
  return true;
}

// A frame published before the stream opens is sent first. After that, a part is sent only when a
// newer sequence appears.
TEST_F(FrameServerTest, StreamSendsEachNewFrameOnceAsJpeg) {
  auto jpeg = capture_test::jpeg_frame(1, 40, 30);
  slot_->publish(jpeg);
  capture_test::StreamClient client(port_, request("GET", "/native-capture/mjpeg", port_));
  ASSERT_TRUE(client.read_at_least(kStreamHead.size(), 3s));
  ASSERT_EQ(client.buffer().substr(0, kStreamHead.size()), kStreamHead);
  // Parts are read from just past the stream head; `offset` always points at the start of the next
  // part.
  std::size_t offset = kStreamHead.size();

  StreamPart first;
  ASSERT_TRUE(next_part(client, offset, first));
  EXPECT_EQ(first.head.status_line, "--telvanorframe");
  EXPECT_EQ(first.head.headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Type", "image/jpeg"},
                                    {"Content-Length", std::to_string(jpeg.byte_length)},
                                    {"X-Telvanor-Sequence", "1"},
                                    {"X-Telvanor-Width", "40"},
                                    {"X-Telvanor-Height", "30"},
                                    {"X-Telvanor-Capture-Fps", "8"}}));
  EXPECT_EQ(first.jpeg, std::string(jpeg.bytes->begin(), jpeg.bytes->end()));

  // The same frame is not sent again, however long the stream waits.
  EXPECT_TRUE(client.read_for(400ms));
  // The buffer is the same size as before, so no repeat part arrived during the 400 ms; read_for
  // returning true shows the connection was still open.
  EXPECT_EQ(client.buffer().size(), offset);

  auto raw = capture_test::raw_frame(2, 64, 48);
  slot_->publish(raw);
  StreamPart second;
  ASSERT_TRUE(next_part(client, offset, second));
  EXPECT_EQ(second.head.header("X-Telvanor-Sequence"), "2");
  EXPECT_EQ(second.head.header("X-Telvanor-Width"), "64");
  // A raw frame on the stream is encoded at quality 52; the part must be byte-identical to that
  // standalone encoding.
  auto expected = native_capture::encode_mjpeg_frame(raw, 52);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(second.jpeg, std::string((*expected)->begin(), (*expected)->end()));
  auto decoded = capture_test::decode_jpeg(reinterpret_cast<const std::uint8_t*>(second.jpeg.data()),
                                           second.jpeg.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 64);
  EXPECT_EQ(decoded->height, 48);

  // Stopping ends the stream without a closing boundary, and the server with it.
  stop();
  // The close must come within 3 s. The unchanged buffer size shows that no closing boundary was
  // sent.
  EXPECT_TRUE(client.wait_closed(3s));
  EXPECT_EQ(client.buffer().size(), offset);
  // The listener is gone, so a new connection either fails or gets no bytes at all.
  EXPECT_TRUE(http_exchange(port_, request("GET", "/native-capture/frame", port_), 500ms).bytes.empty());
}

// Random pixels make JPEGs of several megabytes, far beyond what the encoder
// would first allocate for a picture of this size.
constexpr std::uint32_t kNoisyWidth = 1920;
constexpr std::uint32_t kNoisyHeight = 1080;
// 1920 × 1080 / 12 = 172800, which is more than 32768, so each noisy JPEG must be larger than
// 172800 bytes.
constexpr std::size_t kFirstGuessCapacity = std::max<std::size_t>(kNoisyWidth * kNoisyHeight / 12, 32'768);

// Four noisy frames are published one at a time, each only after the previous part was fully read,
// so none can be skipped.
TEST_F(FrameServerTest, StreamOfNoisyFullHdFramesSendsEachWholeJpeg) {
  capture_test::StreamClient client(port_, request("GET", "/native-capture/mjpeg", port_));
  ASSERT_TRUE(client.read_at_least(kStreamHead.size(), 3s));
  std::size_t offset = kStreamHead.size();
  for (std::uint32_t i = 1; i <= 4; ++i) {
    auto frame = capture_test::noisy_frame(i, kNoisyWidth, kNoisyHeight, i);
    slot_->publish(frame);
    StreamPart part;
    ASSERT_TRUE(next_part(client, offset, part)) << "part " << i;
    EXPECT_EQ(part.head.header("X-Telvanor-Sequence"), std::to_string(i));
    EXPECT_GT(part.jpeg.size(), kFirstGuessCapacity);
    // The expected bytes come from encoding the frame's RGB pixels directly at quality 52.
    auto expected = capture_test::encode_rgb(capture_test::rgb_of(frame), kNoisyWidth, kNoisyHeight, 52);
    EXPECT_EQ(part.jpeg, std::string(expected.begin(), expected.end())) << "part " << i;
  }
}

// Heap in use on this thread's arena, mapped blocks included.
std::size_t heap_in_use() {
  // Memory in use is the bytes in allocated chunks plus the bytes in separately mapped blocks.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Encoding the same large frames again and again must not leave memory behind, whether a fresh
// encoder is used each time or one encoder is reused.
TEST(EncodeMjpegFrame, NoisyFullHdFramesLeaveNoMemoryBehind) {
  std::vector<native_capture::CapturedFrame> frames;
  for (std::uint32_t i = 0; i < 3; ++i)
    frames.push_back(capture_test::noisy_frame(i + 1, kNoisyWidth, kNoisyHeight, i));
  // A first encode confirms that these frames really exceed the first-guess capacity. The result
  // is then released before the baseline is taken.
  auto first = native_capture::encode_mjpeg_frame(frames[0], 52);
  ASSERT_TRUE(first.has_value());
  ASSERT_GT((*first)->size(), kFirstGuessCapacity);
  first->reset();

  native_capture::MjpegEncoder stream_encoder;  // keeps one worst-case buffer from its first frame on
  ASSERT_TRUE(stream_encoder.encode(frames[0], 52).has_value());
  // The stream encoder has already grown its buffer, so that buffer is part of the baseline and
  // not counted as growth.
  const std::size_t before = heap_in_use();
  for (int round = 0; round < 8; ++round) {
    for (const auto& frame : frames) {
      auto alone = native_capture::encode_mjpeg_frame(frame, 52);
      auto reused = stream_encoder.encode(frame, 52);
      ASSERT_TRUE(alone.has_value() && reused.has_value());
      // A reused encoder must give exactly the same bytes as a fresh one for every frame.
      ASSERT_TRUE(std::ranges::equal(**alone, *reused));
    }
  }
  // 24 frames, each of which once left its first buffer behind (170 kB).
  EXPECT_LT(heap_in_use(), before + 1'000'000);
}

// A request for the empty slot waits; setting the flag at 100 ms must end that wait with the empty
// 204, and then stop the listener.
TEST_F(FrameServerTest, StopEndsAWaitingRequestAndTheListener) {
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop_->store(true);
  });
  // With no frame and no after value, this request would otherwise run for the full long wait.
  auto reply = http_exchange(port_, request("GET", "/native-capture/frame", port_));
  stopper.join();
  EXPECT_EQ(reply.bytes, kNoFrame);
  EXPECT_LT(reply.elapsed, 800ms);
  stop();
  // The listener was closed by the stop, so this exchange ends with no bytes within its 500 ms
  // limit.
  auto after = http_exchange(port_, request("GET", "/native-capture/frame", port_), 500ms);
  EXPECT_TRUE(after.bytes.empty());
}

// Both BGRA and RGBA input, at the odd size 33 × 17, must encode to the same JPEG as their RGB
// pixels.
TEST(EncodeMjpegFrame, RawPixelsBecomeTheirRgbPicture) {
  for (auto type : {native_capture::kContentTypeBgra, native_capture::kContentTypeRgba}) {
    auto frame = capture_test::raw_frame(1, 33, 17, type);
    auto encoded = native_capture::encode_mjpeg_frame(frame, 52);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_TRUE(
        std::ranges::equal(**encoded, capture_test::encode_rgb(capture_test::rgb_of(frame), 33, 17, 52)))
        << type;
  }
}

TEST(EncodeMjpegFrame, JpegPassesThroughAndBadFramesFail) {
  auto jpeg = capture_test::jpeg_frame(1, 8, 8);
  auto passed = native_capture::encode_mjpeg_frame(jpeg, 52);
  ASSERT_TRUE(passed.has_value());
  // Equal pointers show that a frame that is already JPEG is passed on as the same buffer, not
  // copied.
  EXPECT_EQ(passed->get(), jpeg.bytes.get());

  auto empty = capture_test::raw_frame(1, 8, 8);
  // A zero width fails, so an empty picture is never encoded.
  empty.width = 0;
  EXPECT_FALSE(native_capture::encode_mjpeg_frame(empty, 52).has_value());
  auto short_frame = capture_test::raw_frame(1, 8, 8);
  // 8 × 8 × 4 = 256 bytes are needed; 255 fails.
  short_frame.byte_length = 8 * 8 * 4 - 1;
  EXPECT_FALSE(native_capture::encode_mjpeg_frame(short_frame, 52).has_value());
  auto tall = capture_test::raw_frame(1, 8, 8);
  // A height of 9 would need 288 bytes, more than the 256 the frame holds, so it fails.
  tall.height = 9;
  EXPECT_FALSE(native_capture::encode_mjpeg_frame(tall, 52).has_value());
}

}  // namespace

namespace {

// Sends `pieces` one after another on one connection, `gap` apart, then reads
// the answer until the server closes.
std::string exchange_in_pieces(std::uint16_t port, const std::vector<std::string>& pieces,
                               std::chrono::milliseconds gap) {
  // The constructor sends the first piece, so `pieces` must not be empty. A failed connection
  // gives an empty answer.
  capture_test::StreamClient client(port, pieces.front());
  if (!client.connected()) return {};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::this_thread::sleep_for(gap);
    // Once a send fails, the server has closed the connection, so the remaining pieces are dropped
    // and whatever it answered is read.
    if (!client.send_more(pieces[i])) break;
  }
  // The result of the wait is ignored; the caller checks the bytes instead.
  client.wait_closed(5000ms);
  return client.buffer();
}

}  // namespace

// A head that arrives in several segments is read whole, within the receive time.
TEST_F(FrameServerTest, RequestHeadsSplitAcrossSegmentsAreAnswered) {
  // A frame is published so that a complete head gets a 200 at once.
  slot_->publish(capture_test::jpeg_frame(1, 16, 16));
  std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  auto line = std::string("GET /native-capture/frame HTTP/1.1\r\n");
  // Two pieces 40 ms apart: the request line, then the Host and Origin lines with the blank line.
  auto two = exchange_in_pieces(port_, {line, host + "Origin: app://localhost\r\n\r\n"}, 40ms);
  EXPECT_TRUE(two.starts_with("HTTP/1.1 200 OK\r\n")) << two.substr(0, 40);
  // Three pieces that split the path itself and leave the blank line to the end.
  auto three = exchange_in_pieces(port_, {"GET /native-", "capture/frame HTTP/1.1\r\n" + host, "\r\n"}, 30ms);
  EXPECT_TRUE(three.starts_with("HTTP/1.1 200 OK\r\n")) << three.substr(0, 40);
  // The origin lock still sees the whole head, however it came.
  auto foreign = exchange_in_pieces(port_, {line + host, "Origin: https://evil.example\r\n\r\n"}, 30ms);
  EXPECT_EQ(foreign, kNotFound);
  // A head that has not ended within the receive time is refused.
  auto unfinished = exchange_in_pieces(port_, {line, host, "X-Slow: 1\r\n"}, 150ms);
  // The pieces arrive 150 ms apart and never end with a blank line, so the server gives up and
  // sends the 404.
  EXPECT_EQ(unfinished, kNotFound);
}

// Heads longer than the request line's 1024 bytes: real clients send long
// queries and many headers; only a head beyond 8 KiB is refused.
TEST_F(FrameServerTest, LongHeadsGetTheFrameUpToTheUsualHeadLimit) {
  // Frame 4 is the newest, so after=3 is answered at once, while after=9 waits and ends with 204.
  slot_->publish(capture_test::jpeg_frame(4, 16, 16));
  const std::string padding(2000, 'x');
  const std::string headers = "Origin: app://localhost\r\nUser-Agent: " + std::string(1500, 'u') +
                              "\r\nAccept-Language: fr-FR,fr;q=0.9\r\n";
  struct Case {
    std::string name;
    std::string target;
    std::string extra;
    std::string status_line;
  };
  // The 404 status line is taken from kNotFound up to its first CR, which gives "HTTP/1.1 404 Not
  // Found".
  const Case cases[] = {
      {"2 KiB: a long query and extra headers",
       "/native-capture/frame?t=" + std::string(300, '7') + "&after=3",
       headers + "X-Trace: " + std::string(300, 't') + "\r\n", "HTTP/1.1 200 OK"},
      {"a query key beyond the request line's first 1024 bytes counts as absent",
       "/native-capture/frame?pad=" + padding + "&after=9", headers, "HTTP/1.1 200 OK"},
      {"the key within them counts", "/native-capture/frame?after=9&pad=" + padding, headers,
       "HTTP/1.1 204 No Content"},
      {"a foreign origin far down the head", "/native-capture/frame",
       headers + "Origin: https://evil.example\r\n", kNotFound.substr(0, kNotFound.find('\r'))},
      {"a head beyond 8 KiB", "/native-capture/frame", headers + "X-Big: " + std::string(8200, 'b') + "\r\n",
       kNotFound.substr(0, kNotFound.find('\r'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 5 s limit leaves room for the 204 case, which waits out the short wait.
    auto reply = http_exchange(port_, request("GET", c.target, port_, c.extra), 5000ms);
    // The server closes with the rest of an oversized head unread, which resets
    // the connection and may drop its answer before the client reads it.
    if (c.extra.size() > native_capture::kRequestHeadLimit && reply.bytes.empty()) continue;
    // When the oversized head does get its answer, that answer must still be the 404.
    auto head = parse_head(reply.bytes);
    ASSERT_TRUE(head.has_value()) << reply.bytes.substr(0, 60);
    EXPECT_EQ(head->status_line, c.status_line);
    if (c.status_line == "HTTP/1.1 200 OK") {
      EXPECT_EQ(head->header("X-Telvanor-Sequence"), "4");
      // A 200 must carry frame 4 whole, with exactly its byte_length after the head.
      EXPECT_EQ(reply.bytes.size(), head->head_length + slot_->read()->byte_length);
    }
  }
}

namespace {

// The three ends of one loopback connection. Members are destroyed in reverse order: the accepted
// socket first, then the client, then the listener.
struct AcceptedPair {
  native_capture::SocketFd listener;
  std::unique_ptr<capture_test::StreamClient> client;
  native_capture::SocketFd accepted;
};

// The client connects and sends "x" before accept is called; the backlog of 4 holds the connection
// until then.
AcceptedPair accepted_connection() {
  AcceptedPair pair;
  auto listener = native_capture::listen_loopback(0, 4);
  EXPECT_TRUE(listener.has_value());
  auto port = native_capture::local_port(*listener);
  // If listening failed, *port is read here without a check; the EXPECT above has already marked
  // the failure.
  pair.client = std::make_unique<capture_test::StreamClient>(*port, "x");
  auto accepted = native_capture::accept_connection(*listener);
  EXPECT_TRUE(accepted.has_value());
  pair.listener = std::move(*listener);
  pair.accepted = std::move(*accepted);
  return pair;
}

// An owner source that never names a user.
std::optional<std::uint32_t> nobody_can_say(const native_capture::TcpEnds&) {
  return std::nullopt;
}
// An owner source that always names user 0.
std::optional<std::uint32_t> says_root(const native_capture::TcpEnds&) {
  return 0;
}

}  // namespace

// The first source that names a user is taken. When neither source can name one, there is no user
// id and the connection is refused.
TEST(LoopbackPeer, AnOwnerThatNoSourceCanNameIsRefused) {
  auto pair = accepted_connection();
  const auto me = static_cast<std::uint32_t>(::geteuid());
  // The kernel's tables alone, without socket diagnostics.
  native_capture::PeerOwnerSources proc_only{nullptr, nullptr};
  // Null sources fall back to the kernel's TCP tables, which must still find this process's user.
  EXPECT_EQ(native_capture::peer_user_id(pair.accepted, proc_only), me);
  EXPECT_TRUE(native_capture::peer_is_this_user(pair.accepted, proc_only));
  // Both sources return nothing, so the owner is unknown and the check must say no.
  native_capture::PeerOwnerSources blind{&nobody_can_say, &nobody_can_say};
  EXPECT_FALSE(native_capture::peer_user_id(pair.accepted, blind));
  EXPECT_FALSE(native_capture::peer_is_this_user(pair.accepted, blind));
  // The first source that answers decides.
  native_capture::PeerOwnerSources diag_first{&says_root, &nobody_can_say};
  // The first source answers 0, so the second is never needed and 0 is the result.
  EXPECT_EQ(native_capture::peer_user_id(pair.accepted, diag_first), 0u);
}

// The peer's row is the one whose local end is the peer (port 40000) and whose remote end is us
// (port 8080). Its uid column is the answer, whichever row comes first.
TEST(LoopbackPeer, TheProcTablesAreReadByThePeersRow) {
  // 127.0.0.1:40000 (the peer) connected to 127.0.0.1:8080 (us), and the
  // reverse row that belongs to us.
  const std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1234        0 2 1\n";
  const std::string tcp6 =
      "  sl  local_address                         remote_address                        st tx_queue "
      "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:9C40 0000000000000000FFFF00000100007F:1F90 01 "
      "00000000:00000000 00:00000000 00000000  4321        0 3 1\n";
  // The ends hold the addresses in network order and the ports as plain numbers.
  native_capture::TcpEnds ends{htonl(INADDR_LOOPBACK), 8080, htonl(INADDR_LOOPBACK), 40000};
  EXPECT_EQ(native_capture::peer_user_id_in_proc_table(tcp, ends, false), 1234u);
  EXPECT_EQ(native_capture::peer_user_id_in_proc_table(tcp6, ends, true), 4321u);
  native_capture::TcpEnds other{htonl(INADDR_LOOPBACK), 8080, htonl(INADDR_LOOPBACK), 40001};
  // No row has the peer on port 40001, so no owner is found.
  EXPECT_FALSE(native_capture::peer_user_id_in_proc_table(tcp, other, false));
  // Empty text and a row too short to hold a uid both give no owner.
  EXPECT_FALSE(native_capture::peer_user_id_in_proc_table("", ends, false));
  EXPECT_FALSE(native_capture::peer_user_id_in_proc_table("header\n   0: short row\n", ends, false));
}

// Silent connections of another user are turned away at once: they do not
// make this user's requests wait out their receive times.
TEST_F(FrameServerTest, AnotherUsersIdleConnectionsCostNothing) {
  // Acting as another user needs root, as in the refusal test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  slot_->publish(capture_test::jpeg_frame(1, 16, 16));
  // These connections send nothing, so the server could learn nothing from reading them.
  constexpr int kIdle = 40;  // 40 × 250 ms of waiting if each were read
  // The connections stay another user's after the thread that opened them ends.
  std::vector<std::unique_ptr<capture_test::StreamClient>> idle;
  // The connections are opened while the thread runs as the other user, so the kernel records that
  // user as their owner.
  ASSERT_TRUE(as_another_user([&] {
    for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<capture_test::StreamClient>(port_, ""));
  }));
  // This request is queued behind all 40 idle connections, yet must still get the frame.
  auto reply = http_exchange(port_, request("GET", "/native-capture/frame", port_), 5000ms);
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  // Reading each idle connection would take 10 s; a hang guard, not a timing.
  EXPECT_LT(reply.elapsed, 4000ms);
}
