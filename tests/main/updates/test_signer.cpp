/*
 * Makes minisign-format public-key and signature files with libsodium Ed25519 keys for the updater
 * tests. A signer holds one key pair and a random 8-byte key id, and both go into every file it
 * writes. A legacy signature signs the bytes themselves, and a prehashed one signs their unkeyed
 * BLAKE2b-512 digest. Both paths end in signature_file_over, which also signs the signature
 * together with the trusted comment.
 */
#include "test_signer.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "base/base64.hpp"

namespace telvanor::testing {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TestSigner::TestSigner() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  // Two signers share a key id only when with_key_id_of copies one.
  randombytes_buf(key_id_.data(), key_id_.size());
}

TestSigner TestSigner::with_key_id_of(const TestSigner& other) const {
  // The copy keeps this signer's key pair and takes only the other's id, so its signatures name a
  // key they were not made with.
  TestSigner copy = *this;
  copy.key_id_ = other.key_id_;
  return copy;
}

std::string TestSigner::public_key_file() const {
  // The public-key line is "Ed", then the 8-byte id, then the 32-byte key, all base64-encoded
  // together.
  std::vector<std::uint8_t> line = {'E', 'd'};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), public_key_.begin(), public_key_.end());
  return "untrusted comment: minisign public key test\n" + base::base64_encode(line) + "\n";
}

std::string TestSigner::encoded_public_key() const {
  return base::base64_encode(public_key_file());
}

std::string TestSigner::signature_file(std::span<const std::uint8_t> bytes, SignAs how,
                                       std::string_view trusted_comment) const {
  if (how == SignAs::kLegacy) return signature_file_over(bytes, how, trusted_comment);
  std::array<std::uint8_t, 64> digest{};
  // A null key and a length of 0 make this a plain BLAKE2b-512 hash of the file, and that 64-byte
  // digest is what gets signed.
  crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
  return signature_file_over(digest, how, trusted_comment);
}

std::string TestSigner::encoded_signature_of_digest(const std::array<std::uint8_t, 64>& digest) const {
  return base::base64_encode(
      signature_file_over(digest, SignAs::kPrehashed, "timestamp:1760000000\tfile:installer"));
}

// `message` is the file for a legacy signature, its digest for a prehashed one.
std::string TestSigner::signature_file_over(std::span<const std::uint8_t> message, SignAs how,
                                            std::string_view trusted_comment) const {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
  // The algorithm tag is "ED" for a prehashed signature and "Ed" for a legacy one.
  std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(how == SignAs::kPrehashed ? 'D' : 'd')};
  line.insert(line.end(), key_id_.begin(), key_id_.end());
  line.insert(line.end(), signature.begin(), signature.end());
  // The global signature covers the 64-byte signature followed by the trusted comment, so changing
  // either breaks it.
  std::vector<std::uint8_t> covered(signature.begin(), signature.end());
  covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), secret_key_.data());
  // The result has four lines: the untrusted comment, the base64 of tag, id and signature, the
  // trusted comment, and the base64 global signature.
  return "untrusted comment: signature from the test key\n" + base::base64_encode(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base::base64_encode(global) + "\n";
}

std::string TestSigner::encoded_signature(std::span<const std::uint8_t> bytes, SignAs how) const {
  return base::base64_encode(signature_file(bytes, how));
}

}  // namespace telvanor::testing
