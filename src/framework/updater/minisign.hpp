#pragma once
// Minisign public keys and signatures: parsing of their text files and
// verification with Ed25519. Parsing is pure (no I/O, no global state) so that
// it can be fed arbitrary input.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace fw::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
  kLegacy,     // Ed25519 over the file itself
  kPrehashed,  // Ed25519 over the file's BLAKE2b-512 digest
};

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// The text of a public-key file: an untrusted comment line, then the key line.
std::expected<MinisignPublicKey, std::string> parse_public_key_file(std::string_view text);
// The standard base64 encoding of a public-key file (as the configuration holds it).
std::expected<MinisignPublicKey, std::string> parse_encoded_public_key(std::string_view base64_text);
// The text of a signature file: untrusted comment, signature, trusted comment,
// global signature.
std::expected<MinisignSignature, std::string> parse_signature_file(std::string_view text);
std::expected<MinisignSignature, std::string> parse_encoded_signature(std::string_view base64_text);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const KeyId& id);

// Checks `bytes` against the signature: the key ids must match, the global
// signature must cover the trusted comment, and the signature the bytes.
std::expected<void, std::string> verify_signature(const MinisignPublicKey& key,
                                                  const MinisignSignature& signature,
                                                  std::span<const std::uint8_t> bytes);

using Blake2bDigest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 digest of bytes that arrive in pieces: what a prehashed
// signature covers, computed without holding the file.
class Blake2bStream {
 public:
  Blake2bStream();
  void update(std::span<const std::uint8_t> bytes);
  Blake2bDigest digest();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

// The same check as verify_signature for a prehashed signature, given the
// file's digest instead of the file.
std::expected<void, std::string> verify_prehashed_signature(const MinisignPublicKey& key,
                                                            const MinisignSignature& signature,
                                                            const Blake2bDigest& digest);

}  // namespace fw::updater
