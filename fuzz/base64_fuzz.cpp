// Base64 both ways: decoding any text, and encoding then decoding any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/base64.hpp"

// Any text must either decode or be refused without crashing; the result is discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)base::base64_decode(std::string_view(reinterpret_cast<const char*>(data), size));
  std::span<const std::uint8_t> bytes(data, size);
  auto text = base::base64_encode(bytes);
  // The encoder's output length must agree with base64_encoded_size for the same byte count.
  if (text.size() != base::base64_encoded_size(size)) std::abort();
  auto back = base::base64_decode(text);
  // Round trip: decoding must succeed and give back exactly the original bytes.
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
