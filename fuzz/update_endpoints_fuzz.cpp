// Endpoint lists as the page passes them to the update check (newline
// separates the elements here).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "main/updates/app_update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> endpoints(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      endpoints.emplace_back();
    } else {
      endpoints.back().push_back(static_cast<char>(data[i]));
    }
  }
  (void)telvanor::parse_update_endpoints(endpoints);
  return 0;
}
