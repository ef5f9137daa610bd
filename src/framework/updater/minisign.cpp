/*
 * Reads minisign public-key and signature files and checks installers against them with
 * libsodium's Ed25519 and BLAKE2b. The parsers split the text into lines and base64-decode the
 * binary lines to fixed lengths. They then copy the algorithm, key id, key and signatures into the
 * result types. Verification first checks the key id and the global signature over the trusted
 * comment. It then checks the main signature, over the whole file or, in the prehashed form, over
 * its BLAKE2b-512 digest, which Blake2bStream can compute piece by piece.
 */
#include "framework/updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.hpp"

namespace fw::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Decoded line layouts: two algorithm bytes, eight key-id bytes, then a 32-byte public key or a
// 64-byte signature, making 42 and 74 bytes.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// Splits a file into its lines; a final newline is optional and a carriage
// return before each newline is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // For example, "a\r\nb\n" gives "a" and "b". The loop ends when the text runs out, so a final
  // newline adds no empty line, but "a\n\n" gives "a" and an empty line.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base::base64_decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// libsodium wants a valid pointer even for an empty message.
const std::uint8_t* data_of(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}

bool init_sodium() {
  // sodium_init runs once, thread-safely, through the static's initialisation. It returns 1 when
  // libsodium is already initialised, so any result of zero or more counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // Stored little-endian; printed as a number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Bytes are taken from last to first, two uppercase digits each: stored bytes 0x34, 0x12 print
  // as "1234".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += kHex[*it >> 4];
    text += kHex[*it & 0x0F];
  }
  return text;
}

std::expected<MinisignPublicKey, std::string> parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  // Exactly two lines are required, so a trailing blank line or any extra text is refused.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(std::string("the public key is not a minisign public-key file"));
  }
  auto bytes = decode_line(lines[1], kKeyLineBytes);
  if (!bytes) return std::unexpected(std::string("the public key's key line is not a minisign key"));
  // A key must carry "Ed"; "ED" is accepted only on signatures, below.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("the public key uses an unknown signature algorithm"));
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

std::expected<MinisignPublicKey, std::string> parse_encoded_public_key(std::string_view base64_text) {
  auto file = base::base64_decode(base64_text);
  if (!file) return std::unexpected(std::string("the public key is not valid base64"));
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<MinisignSignature, std::string> parse_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  auto bytes = decode_line(lines[1], kSignatureLineBytes);
  if (!bytes) return std::unexpected(std::string("the signature line is not a minisign signature"));
  MinisignSignature signature;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.algorithm = SignatureAlgorithm::kLegacy;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.algorithm = SignatureAlgorithm::kPrehashed;
  } else {
    return std::unexpected(std::string("the signature uses an unknown signature algorithm"));
  }
  std::copy_n(bytes->begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, signature.signature.size(), signature.signature.begin());
  // The trusted comment is kept exactly as written after its prefix, because the global signature
  // covers these bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_line(lines[3], signature.global_signature.size());
  if (!global) return std::unexpected(std::string("the global signature is not a minisign signature"));
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

std::expected<MinisignSignature, std::string> parse_encoded_signature(std::string_view base64_text) {
  auto file = base::base64_decode(base64_text);
  if (!file) return std::unexpected(std::string("the signature is not valid base64"));
  return parse_signature_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

namespace {

std::expected<void, std::string> verify_header(const MinisignPublicKey& key,
                                               const MinisignSignature& signature) {
  if (!init_sodium()) return std::unexpected(std::string("the signature library cannot start"));
  // The key id is compared first, so a file signed with another key reports both ids rather than a
  // bare mismatch.
  if (signature.key_id != key.key_id) {
    return std::unexpected("the installer is signed with key " + key_id_text(signature.key_id) +
                           ", not with the trusted key " + key_id_text(key.key_id));
  }
  // The global signature covers the main signature's bytes followed by the trusted comment. An
  // altered comment, or a signature taken from another file, fails here.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(), covered.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(
        std::string("the signature's trusted comment does not match its global signature"));
  }
  return {};
}

std::expected<void, std::string> verify_message(const MinisignPublicKey& key,
                                                const MinisignSignature& signature,
                                                std::span<const std::uint8_t> message) {
  // This relies on libsodium having been started by verify_header, which each caller runs first.
  if (crypto_sign_verify_detached(signature.signature.data(), data_of(message), message.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the installer does not match its signature"));
  }
  return {};
}

}  // namespace

// Fails the build if libsodium's hashing state needs more than 384 bytes, since Blake2bStream
// keeps that state in its own storage.
static_assert(sizeof(crypto_generichash_state) <= 384);

Blake2bStream::Blake2bStream() {
  (void)init_sodium();
  // There is no key, and the output is the largest size, 64 bytes, which gives the BLAKE2b-512
  // digest that prehashed signatures cover.
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

void Blake2bStream::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), data_of(bytes),
                            bytes.size());
}

Blake2bDigest Blake2bStream::digest() {
  Blake2bDigest digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(),
                           digest.size());
  return digest;
}

std::expected<void, std::string> verify_prehashed_signature(const MinisignPublicKey& key,
                                                            const MinisignSignature& signature,
                                                            const Blake2bDigest& digest) {
  if (auto header = verify_header(key, signature); !header) return header;
  // This is checked after the header, so a wrong key or comment is reported first. A legacy
  // signature cannot be checked against a digest.
  if (signature.algorithm != SignatureAlgorithm::kPrehashed) {
    return std::unexpected(std::string("the signature covers the whole file, not its digest"));
  }
  return verify_message(key, signature, digest);
}

std::expected<void, std::string> verify_signature(const MinisignPublicKey& key,
                                                  const MinisignSignature& signature,
                                                  std::span<const std::uint8_t> bytes) {
  // A prehashed signature over bytes already in memory is handled by hashing them whole and taking
  // the digest path. Any other signature is checked over the bytes themselves.
  if (signature.algorithm == SignatureAlgorithm::kPrehashed) {
    Blake2bStream stream;
    stream.update(bytes);
    return verify_prehashed_signature(key, signature, stream.digest());
  }
  if (auto header = verify_header(key, signature); !header) return header;
  return verify_message(key, signature, bytes);
}

}  // namespace fw::updater
