/*
 * Builds the plain HTTP/1.1 text of the local frame server. A request is sorted into preflight,
 * stream, single frame or not found by its first bytes, accepted only once its head is complete
 * and it names this host and port with no other origin, and may carry an after= query value. Every
 * answer head carries the allowed origin, and all but the per-part stream head also forbid caching
 * and close the connection. Frame and stream heads expose the sequence, size, capture time and
 * rate of a CapturedFrame as custom headers.
 */
#include "native_capture/frame_http.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "base/text.hpp"

namespace native_capture {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// Lists the custom frame headers so that script on the allowed origin can read them; each name
// matches a header written by frame_answer_head.
constexpr std::string_view kExposedHeaders =
    "X-Telvanor-Sequence, X-Telvanor-Width, X-Telvanor-Height, X-Telvanor-Captured-At, "
    "X-Telvanor-Byte-Length, X-Telvanor-Pixel-Format, X-Telvanor-Capture-Fps";

void add_line(std::string& out, std::string_view line) {
  out += line;
  out += kCrLf;
}

void add_line(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += value;
  out += kCrLf;
}

template <class Unsigned>
std::string decimal(Unsigned value) {
  // Twenty-four characters hold the up to twenty digits of any 64-bit value, so the conversion
  // always fits.
  std::array<char, 24> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)error;
  return std::string(digits.data(), end);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ascii_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

// The head without its request line: the lines before the first empty line.
// Nothing when the empty line did not arrive.
std::optional<std::string_view> header_block(std::string_view text) {
  // The request line is skipped; a head without even one newline is incomplete.
  std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(line_end + 1);
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\n', start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(start, end - start);
    // Lines may end in CRLF or a bare LF; an empty line after either ends the head.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The block returned keeps the newline of its last header line but not the empty line itself.
    if (line.empty()) return rest.substr(0, start);
    start = end + 1;
  }
  return std::nullopt;
}

bool is_own_host(std::string_view host, std::uint16_t port) {
  std::string suffix = ":" + decimal(port);
  if (!host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || equals_ascii_folded(name, "localhost");
}

}  // namespace

FrameRequest classify_request(std::string_view text) {
  // Any OPTIONS request is a preflight whatever its path; the GET and HEAD checks are prefix
  // tests, so a query string or a longer path after the prefix still matches.
  if (starts_with(text, "OPTIONS ")) return FrameRequest::kPreflight;
  if (starts_with(text, "GET /native-capture/mjpeg")) return FrameRequest::kStream;
  if (starts_with(text, "GET /native-capture/frame")) return FrameRequest::kFrameGet;
  if (starts_with(text, "HEAD /native-capture/frame")) return FrameRequest::kFrameHead;
  return FrameRequest::kNotFound;
}

std::uint64_t parse_after_query(std::string_view request) {
  // Only the request line is read; failing to find a target, a query or a parsable after value
  // gives 0.
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);

  // The second whitespace-separated token is the request target.
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  std::size_t method_start = line.find_first_not_of(kBlanks);
  if (method_start == std::string_view::npos) return 0;
  std::size_t method_end = line.find_first_of(kBlanks, method_start);
  if (method_end == std::string_view::npos) return 0;
  std::size_t target_start = line.find_first_not_of(kBlanks, method_end);
  if (target_start == std::string_view::npos) return 0;
  std::size_t target_end = line.find_first_of(kBlanks, target_start);
  std::string_view target = line.substr(target_start, target_end - target_start);

  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return 0;
  std::string_view query = target.substr(question + 1);
  // Anything from a second question mark on is dropped.
  query = query.substr(0, query.find('?'));

  // Pieces are scanned left to right and the first after whose value parses wins:
  // "x=1&after=abc&after=42" gives 42.
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && piece.substr(0, equals) == "after") {
      if (auto value = base::parse_u64(piece.substr(equals + 1))) return *value;
    }
    if (amp == std::string_view::npos) return 0;
    query.remove_prefix(amp + 1);
  }
}

std::string_view request_line_start(std::string_view head, std::size_t limit) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line.substr(0, limit);
}

bool has_complete_head(std::string_view text) {
  return header_block(text).has_value();
}

bool is_request_allowed(std::string_view text, std::string_view allowed_origin, std::uint16_t port) {
  auto headers = header_block(text);
  if (!headers) return false;
  // Exactly one Host header naming this server is required; a second Host header fails the request
  // even when both are correct.
  int hosts = 0;
  bool host_ok = false;
  std::string_view rest = *headers;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t colon = line.find(':');
    // Header lines without a colon are skipped rather than rejecting the request.
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (equals_ascii_folded(name, "host")) {
      ++hosts;
      host_ok = is_own_host(value, port);
    } else if (equals_ascii_folded(name, "origin") && value != allowed_origin) {
      return false;
    }
  }
  return hosts == 1 && host_ok;
}

std::string not_found_answer(std::string_view allowed_origin) {
  std::string out;
  add_line(out, "HTTP/1.1 404 Not Found");
  add_line(out, "Access-Control-Allow-Origin: ", allowed_origin);
  add_line(out, "Cache-Control: no-store");
  add_line(out, "Content-Length: 0");
  add_line(out, "Connection: close");
  out += kCrLf;
  return out;
}

std::string preflight_answer(std::string_view allowed_origin) {
  std::string out;
  add_line(out, "HTTP/1.1 204 No Content");
  add_line(out, "Access-Control-Allow-Origin: ", allowed_origin);
  add_line(out, "Access-Control-Allow-Methods: GET, HEAD, OPTIONS");
  add_line(out, "Access-Control-Allow-Headers: *");
  add_line(out, "Access-Control-Max-Age: 86400");
  add_line(out, "Cache-Control: no-store");
  add_line(out, "Content-Length: 0");
  add_line(out, "Connection: close");
  out += kCrLf;
  return out;
}

// Differs from the preflight answer only in lacking the allowed methods, allowed headers and
// max-age lines.
std::string no_frame_answer(std::string_view allowed_origin) {
  std::string out;
  add_line(out, "HTTP/1.1 204 No Content");
  add_line(out, "Cache-Control: no-store");
  add_line(out, "Access-Control-Allow-Origin: ", allowed_origin);
  add_line(out, "Content-Length: 0");
  add_line(out, "Connection: close");
  out += kCrLf;
  return out;
}

// Only the head is built, with Content-Length and X-Telvanor-Byte-Length both set from
// byte_length; the pixel bytes are not part of the string.
std::string frame_answer_head(const CapturedFrame& frame, std::string_view allowed_origin) {
  std::string out;
  out.reserve(640);
  add_line(out, "HTTP/1.1 200 OK");
  add_line(out, "Content-Type: ", frame.content_type);
  add_line(out, "Content-Length: ", decimal(frame.byte_length));
  add_line(out, "Cache-Control: no-store, no-cache, must-revalidate, max-age=0");
  add_line(out, "Pragma: no-cache");
  add_line(out, "Access-Control-Allow-Origin: ", allowed_origin);
  add_line(out, "Access-Control-Expose-Headers: ", kExposedHeaders);
  add_line(out, "X-Telvanor-Pixel-Format: ", pixel_format_name(frame.content_type));
  add_line(out, "X-Telvanor-Sequence: ", decimal(frame.sequence));
  add_line(out, "X-Telvanor-Width: ", decimal(frame.width));
  add_line(out, "X-Telvanor-Height: ", decimal(frame.height));
  // The capture time is 128-bit, so it goes through u128_to_decimal rather than to_chars.
  add_line(out, "X-Telvanor-Captured-At: ", u128_to_decimal(frame.captured_at));
  add_line(out, "X-Telvanor-Byte-Length: ", decimal(frame.byte_length));
  add_line(out, "X-Telvanor-Capture-Fps: ", decimal(frame.capture_fps));
  add_line(out, "Connection: close");
  out += kCrLf;
  return out;
}

std::string stream_head(std::string_view allowed_origin) {
  std::string out;
  add_line(out, "HTTP/1.1 200 OK");
  add_line(out, "Content-Type: multipart/x-mixed-replace; boundary=", kStreamBoundary);
  add_line(out, "Cache-Control: no-store, no-cache, must-revalidate, max-age=0");
  add_line(out, "Pragma: no-cache");
  add_line(out, "Access-Control-Allow-Origin: ", allowed_origin);
  add_line(out, "Connection: close");
  out += kCrLf;
  return out;
}

// Starts with the boundary delimiter line and ends with the blank line that comes before the
// jpeg_length bytes of the image.
std::string stream_part_head(const CapturedFrame& frame, std::size_t jpeg_length) {
  std::string out;
  out.reserve(192);
  add_line(out, "--", kStreamBoundary);
  add_line(out, "Content-Type: image/jpeg");
  add_line(out, "Content-Length: ", decimal(jpeg_length));
  add_line(out, "X-Telvanor-Sequence: ", decimal(frame.sequence));
  add_line(out, "X-Telvanor-Width: ", decimal(frame.width));
  add_line(out, "X-Telvanor-Height: ", decimal(frame.height));
  add_line(out, "X-Telvanor-Capture-Fps: ", decimal(frame.capture_fps));
  out += kCrLf;
  return out;
}

std::string_view pixel_format_name(std::string_view content_type) {
  // Any content type other than the two raw pixel types is reported as encoded.
  if (content_type == kContentTypeRgba) return "rgba";
  if (content_type == kContentTypeBgra) return "bgra";
  return "encoded";
}

std::string u128_to_decimal(u128 value) {
  // Forty characters cover the 39 digits of the largest 128-bit value; digits are written from the
  // end backwards.
  std::array<char, 40> digits{};
  std::size_t at = digits.size();
  // The do loop writes a single 0 for value 0.
  do {
    digits[--at] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(digits.data() + at, digits.size() - at);
}

}  // namespace native_capture
