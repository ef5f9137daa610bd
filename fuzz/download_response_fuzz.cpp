// A download server's response head, line by line as libcurl hands it over:
// status lines, headers and Location values of any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/downloads/response_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view head(reinterpret_cast<const char*>(data), size);
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end == std::string_view::npos ? head.size() : end + 1);
    head.remove_prefix(line.size());
    const telvanor::ResponseHeadLine read = telvanor::read_response_head_line(line);
    if (read.status < 0 || read.status > 999) std::abort();
    if (read.kind != telvanor::ResponseHeadLine::Kind::kStatus && read.status != 0) std::abort();
    if (read.location) {
      const std::string& value = *read.location;
      if (read.kind != telvanor::ResponseHeadLine::Kind::kHeader || value.size() >= line.size()) std::abort();
      if (!value.empty() &&
          (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t')) {
        std::abort();
      }
    }
  }
  return 0;
}
