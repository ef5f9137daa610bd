#pragma once
// Minisign key pairs and signatures made with libsodium, for the tests.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace telvanor::testing {

enum class SignAs { kLegacy, kPrehashed };

class TestSigner {
 public:
  TestSigner();  // a fresh key pair with a random key id

  std::string public_key_file() const;
  // The configuration's form: base64 of the public-key file.
  std::string encoded_public_key() const;
  // The text of a signature file over `bytes`.
  std::string signature_file(std::span<const std::uint8_t> bytes, SignAs how = SignAs::kPrehashed,
                             std::string_view trusted_comment = "timestamp:1760000000\tfile:installer") const;
  // Base64 of that file, as a manifest carries it.
  std::string encoded_signature(std::span<const std::uint8_t> bytes, SignAs how = SignAs::kPrehashed) const;

  // A prehashed signature given the file's BLAKE2b-512 digest (for files too
  // large to hold).
  std::string encoded_signature_of_digest(const std::array<std::uint8_t, 64>& digest) const;

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
  // Another signer with the same key id but a different key.
  TestSigner with_key_id_of(const TestSigner& other) const;

 private:
  std::string signature_file_over(std::span<const std::uint8_t> message, SignAs how,
                                  std::string_view trusted_comment) const;
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::span<const std::uint8_t> bytes_of(std::string_view text);

}  // namespace telvanor::testing
