// Deep links among a launch's arguments (NUL separates the arguments here).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/deep_links/deep_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  // Each NUL ends one argument, so n NULs give n + 1 arguments; "a\0\0b" gives "a", "", "b".
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      // Resets the moved-from string to a known empty state before it is reused.
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(std::move(current));
  for (const auto& arg : args) {
    (void)telvanor::clean_deep_link(arg);
    (void)telvanor::is_deep_link(arg);
  }
  auto link = telvanor::deep_link_from_args(args);
  // Whatever deep_link_from_args picks must itself pass is_deep_link.
  if (link && !telvanor::is_deep_link(*link)) std::abort();
  return 0;
}
