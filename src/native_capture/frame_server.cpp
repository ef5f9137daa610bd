/*
 * Runs the loopback frame server on its own thread and answers one connection at a time.
 * start_frame_server opens a non-blocking loopback listener on port 0, reads back the port it got,
 * and moves every parameter into the spawned thread. The thread returns the frame URL to the
 * caller through the FrameServer it builds. run_frame_server builds the fixed answers once, then
 * polls accept and serves each connection to its end before accepting the next, so a long MJPEG
 * stream holds the loop. A Connection checks the peer's user, reads the head, checks Host and
 * Origin, then dispatches on the request line, and every send it makes is handed a check of the
 * stop flag.
 */
#include "native_capture/frame_server.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "native_capture/frame_http.hpp"
#include "native_capture/loopback_peer.hpp"
#include "native_capture/mjpeg_frame.hpp"

namespace native_capture {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The fixed answers, written once per server.
struct FixedAnswers {
  // Each text depends only on the origin, so it is formatted once per server and every Connection
  // reads it by reference.
  explicit FixedAnswers(std::string_view origin)
      : not_found(not_found_answer(origin)),
        preflight(preflight_answer(origin)),
        no_frame(no_frame_answer(origin)),
        stream(stream_head(origin)) {}
  std::string not_found;
  std::string preflight;
  std::string no_frame;
  std::string stream;
};

// A view over the same characters, not a copy: the text must outlive the span until it is sent.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Holds references to the params and answers owned by run_frame_server, and lives for one serve()
// call.
class Connection {
 public:
  Connection(SocketFd socket, const FrameServerParams& params, const FixedAnswers& answers)
      : socket_(std::move(socket)), params_(params), answers_(answers) {}

  void serve() {
    // Another user's connections are turned away before anything is read, so
    // that silent ones cost the server nothing.
    if (!peer_is_this_user(socket_)) {
      send(answers_.not_found);
      return;
    }
    // Each setting is best effort: a connection without one still works.
    (void)set_non_blocking(socket_, false);
    (void)set_receive_timeout(socket_, kReceiveTimeout);
    (void)set_send_timeout(socket_, kSendTimeout);
    (void)set_no_delay(socket_);

    // A head longer than 8192 bytes fills the buffer without its empty line, so
    // is_request_allowed, which needs a complete head, refuses it.
    std::array<std::uint8_t, kRequestHeadLimit> buffer{};
    std::size_t received = receive_request_head(buffer);
    // A peer that sends, say, 3 bytes before the timeout gets the not-found answer.
    if (received < kShortestRequest) {
      send(answers_.not_found);
      return;
    }
    std::string_view head(reinterpret_cast<const char*>(buffer.data()), received);
    // Among pages, only the application's own.
    if (!is_request_allowed(base::sanitize_utf8(head), params_.allowed_origin, params_.port)) {
      send(answers_.not_found);
      return;
    }
    // Classification and the `after` key look only at the first 1024 bytes of the request line.
    std::string text = base::sanitize_utf8(request_line_start(head, kRequestLineLimit));
    switch (classify_request(text)) {
      case FrameRequest::kNotFound:
        send(answers_.not_found);
        return;
      case FrameRequest::kPreflight:
        send(answers_.preflight);
        return;
      case FrameRequest::kStream:
        stream();
        return;
      case FrameRequest::kFrameGet:
        latest_frame(parse_after_query(text), true);
        return;
      case FrameRequest::kFrameHead:
        latest_frame(parse_after_query(text), false);
        return;
    }
  }

 private:
  bool stopping() const { return params_.stop->load(); }

  // The request head may come in several segments: read until it ends, the
  // buffer is full or the receive time has passed, whichever comes first.
  std::size_t receive_request_head(std::span<std::uint8_t> buffer) {
    // One deadline covers all segments, so a client sending byte by byte still gets at most 250 ms
    // in total.
    const auto deadline = SteadyClock::now() + kReceiveTimeout;
    std::size_t received = 0;
    while (received < buffer.size()) {
      // Rounding up turns a remainder of under 1 ms into 1 ms instead of 0, which would end the
      // wait early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      std::size_t got = receive_within(socket_, buffer.subspan(received), left);
      // A read that yields nothing ends the head with what has arrived so far.
      if (got == 0) break;
      received += got;
      if (has_complete_head(std::string_view(reinterpret_cast<const char*>(buffer.data()), received))) break;
    }
    return received;
  }

  bool send(std::string_view text) { return send({as_bytes(text)}); }

  // The pieces go out in order as one answer, e.g. head then body, and the send stops when the
  // stop flag is raised.
  bool send(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    return send_all(socket_, std::span(pieces.begin(), pieces.size()), [this] { return !stopping(); });
  }

  // The slot's frame once its sequence is above `after`, polled until the
  // deadline or the stop flag; nothing when none came.
  std::optional<CapturedFrame> wait_for_frame(std::uint64_t after, SteadyClock::duration longest) {
    auto deadline = SteadyClock::now() + longest;
    auto frame = params_.slot->read();
    while ((!frame || frame->sequence <= after) && !stopping() && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(kFramePollStep);
      frame = params_.slot->read();
    }
    // Checked again because the loop also ends on the stop flag or the deadline, without a newer
    // frame.
    if (!frame || frame->sequence <= after) return std::nullopt;
    return frame;
  }

  void latest_frame(std::uint64_t after, bool with_body) {
    // after == 0 asks for any frame and waits up to 900 ms. A client that passes after=41 gets
    // frame 42 as soon as it is published, or the no-frame answer after 95 ms.
    auto frame = wait_for_frame(
        after, after == 0 ? SteadyClock::duration(kFirstFrameWait) : SteadyClock::duration(kNewerFrameWait));
    if (!frame) {
      send(answers_.no_frame);
      return;
    }
    std::string head = frame_answer_head(*frame, params_.allowed_origin);
    std::span<const std::uint8_t> body;
    // For HEAD the body stays empty. Otherwise it is cut to the smaller of the buffer size and
    // byte_length, so it never reads past the buffer.
    if (with_body && frame->bytes) {
      body = std::span(frame->bytes->data(), std::min<std::size_t>(frame->bytes->size(), frame->byte_length));
    }
    send({as_bytes(head), body});
  }

  void stream() {
    if (!send(answers_.stream)) return;
    // One encoder and one output buffer for the whole stream; each part is
    // encoded straight from the slot's shared pixels and sent from that buffer.
    MjpegEncoder encoder;
    // Starting at 0 makes the first published frame, sequence 1 or above, the first part.
    std::uint64_t last = 0;
    while (!stopping()) {
      // Each wait lasts at most 160 ms, so the stop flag is seen again even when no frame comes.
      auto frame = wait_for_frame(last, kStreamSlice);
      if (!frame) continue;
      last = frame->sequence;
      auto jpeg = encoder.encode(*frame, kStreamJpegQuality);
      // `last` was already advanced, so a frame that fails to encode is skipped, not retried.
      if (!jpeg || jpeg->empty()) continue;
      std::string head = stream_part_head(*frame, jpeg->size());
      // Each part ends with CRLF after the JPEG bytes; a failed send ends the stream and the
      // connection.
      if (!send({as_bytes(head), *jpeg, as_bytes("\r\n")})) return;
    }
  }

  SocketFd socket_;
  const FrameServerParams& params_;
  const FixedAnswers& answers_;
};

}  // namespace

std::expected<FrameServer, std::string> start_frame_server(std::shared_ptr<std::atomic<bool>> stop,
                                                           std::shared_ptr<LatestFrame> slot,
                                                           std::string allowed_origin) {
  auto listener = listen_loopback(0, kListenBacklog);
  if (!listener) return std::unexpected(kServerStartError + listener.error());
  auto port = local_port(*listener);
  if (!port) return std::unexpected(kServerPortError + port.error());
  // A non-blocking listener lets the accept loop come back to the stop flag instead of blocking in
  // accept.
  if (auto configured = set_non_blocking(*listener, true); !configured) {
    return std::unexpected(kServerConfigureError + configured.error());
  }

  // The thread body must be copyable; the parameters travel behind a pointer.
  auto params = std::make_shared<FrameServerParams>(FrameServerParams{
      std::move(stop), std::move(*listener), std::move(slot), std::move(allowed_origin), *port});
  // The lambda moves the parameters out of the shared block and drops its own share, so the thread
  // owns them by value.
  auto thread = base::spawn_thread("telvanor-frames", 0, [params]() mutable {
    FrameServerParams owned = std::move(*params);
    params.reset();
    run_frame_server(std::move(owned));
  });
  if (!thread) return std::unexpected(kServerStartError + thread.error());
  return FrameServer{std::move(*thread),
                     "http://127.0.0.1:" + std::to_string(*port) + std::string(kFramePath)};
}

void run_frame_server(FrameServerParams params) {
  const FixedAnswers answers(params.allowed_origin);
  while (!params.stop->load()) {
    auto connection = accept_connection(params.listener);
    if (!connection) {
      // The pause is 2 ms when no connection waits, and 12 ms after any other accept error.
      std::this_thread::sleep_for(connection.error() == AcceptError::kNoneWaiting ? kIdleAcceptPause
                                                                                  : kAcceptErrorPause);
      continue;
    }
    // serve() returns only when the answer is sent or the stream ends, so connections are served
    // strictly one after another.
    Connection(std::move(*connection), params, answers).serve();
  }
}

}  // namespace native_capture
