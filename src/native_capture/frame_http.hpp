#pragma once
// The frame server's HTTP/1.1 texts: which answer a request gets, who may ask,
// the `after` query key, and every answer head written byte for byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "native_capture/latest_frame.hpp"

namespace native_capture {

inline constexpr std::string_view kFramePath = "/native-capture/frame";
inline constexpr std::string_view kStreamPath = "/native-capture/mjpeg";
inline constexpr std::string_view kStreamBoundary = "telvanorframe";

// Requests shorter than this are not looked at.
inline constexpr std::size_t kShortestRequest = 8;

enum class FrameRequest { kNotFound, kPreflight, kStream, kFrameGet, kFrameHead };

// Which answer the received text asks for, by its beginning, case-sensitively.
FrameRequest classify_request(std::string_view text);

// The value of the query key `after` in the request line; 0 when it is absent
// or not a valid unsigned 64-bit decimal number.
std::uint64_t parse_after_query(std::string_view request);

// The request line (without its line end) cut to at most `limit` bytes.
std::string_view request_line_start(std::string_view head, std::size_t limit);

// Whether the text holds a whole request head: a request line and header
// lines up to the empty line that ends them.
bool has_complete_head(std::string_view text);

// Only the application's own pages may read frames: a complete request head
// with exactly one Host naming this server (127.0.0.1 or localhost with its
// port, so that a rebound domain name is refused) and no Origin other than
// `allowed_origin`.
bool is_request_allowed(std::string_view text, std::string_view allowed_origin, std::uint16_t port);

std::string not_found_answer(std::string_view allowed_origin);
std::string preflight_answer(std::string_view allowed_origin);
std::string no_frame_answer(std::string_view allowed_origin);
// Status line and head of the latest-frame answer, ending with the empty line.
std::string frame_answer_head(const CapturedFrame& frame, std::string_view allowed_origin);
std::string stream_head(std::string_view allowed_origin);
// Boundary line and head of one stream part, ending with the empty line.
std::string stream_part_head(const CapturedFrame& frame, std::size_t jpeg_length);

// "rgba", "bgra" or "encoded" for the frame's content type.
std::string_view pixel_format_name(std::string_view content_type);

// Decimal text of a 128-bit value.
std::string u128_to_decimal(u128 value);

}  // namespace native_capture
