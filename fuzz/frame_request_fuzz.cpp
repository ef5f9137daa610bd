// The frame server's reading of a request head: which answer it gets, whether
// it may be answered at all, and its `after` query.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "native_capture/frame_http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The server reads at most 1024 bytes and decodes them as UTF-8 first.
  std::string_view raw(reinterpret_cast<const char*>(data), size < 1024 ? size : 1024);
  std::string text = base::sanitize_utf8(raw);
  (void)native_capture::has_complete_head(text);
  (void)native_capture::classify_request(text);
  (void)native_capture::parse_after_query(text);
  (void)native_capture::is_request_allowed(text, "app://localhost", 43210);
  (void)native_capture::parse_after_query(raw);
  return 0;
}
