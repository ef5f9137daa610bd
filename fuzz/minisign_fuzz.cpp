// A public key and a signature (NUL between them) in the signing tool's
// formats, checked against a fixed payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t split = text.find('\0');
  std::string_view key_text = text.substr(0, split);
  // The key text runs up to the first NUL. With no NUL, key and signature both read the whole
  // input, so one text is tried as both.
  std::string_view signature_text = split == std::string_view::npos ? text : text.substr(split + 1);
  static const std::uint8_t kPayload[] = {'i', 'n', 's', 't', 'a', 'l', 'l', 'e', 'r'};
  // Each text is read in both forms, the file format and the bare encoded one.
  auto key = fw::updater::parse_public_key_file(key_text);
  auto encoded_key = fw::updater::parse_encoded_public_key(key_text);
  auto signature = fw::updater::parse_signature_file(signature_text);
  auto encoded_signature = fw::updater::parse_encoded_signature(signature_text);
  // Verification runs only on pairs of the same form that both parsed, against the fixed nine-byte
  // payload.
  if (key && signature) (void)fw::updater::verify_signature(*key, *signature, kPayload);
  if (encoded_key && encoded_signature) {
    (void)fw::updater::verify_signature(*encoded_key, *encoded_signature, kPayload);
  }
  return 0;
}
