#include "framework/updater/minisign.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base64.hpp"
#include "config/app_config.hpp"
#include "framework/updater/updater.hpp"
#include "platform/desktop/process_spawn.hpp"
#include "test_signer.hpp"

namespace telvanor::testing {
namespace {

using fw::updater::parse_encoded_public_key;
using fw::updater::parse_public_key_file;
using fw::updater::parse_signature_file;
using fw::updater::verify_signature;

std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 8));
  return bytes;
}

std::expected<void, std::string> check(const TestSigner& trusted, const std::string& signature_file,
                                       std::span<const std::uint8_t> bytes) {
  auto key = parse_public_key_file(trusted.public_key_file());
  EXPECT_TRUE(key) << key.error();
  auto signature = parse_signature_file(signature_file);
  if (!signature) return std::unexpected(signature.error());
  return verify_signature(*key, *signature, bytes);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

std::string join(const std::vector<std::string>& parts, const std::string& end = "\n") {
  std::string text;
  for (const auto& part : parts) text += part + end;
  return text;
}

TEST(Minisign, BothFormatsVerifyAtEverySize) {
  TestSigner signer;
  for (SignAs how : {SignAs::kLegacy, SignAs::kPrehashed}) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{64} << 20}) {
      auto bytes = pattern_bytes(size);
      auto verified = check(signer, signer.signature_file(bytes, how), bytes);
      EXPECT_TRUE(verified) << size << ": " << verified.error();
    }
  }
}

TEST(Minisign, AnyChangedByteIsRefused) {
  TestSigner signer;
  auto bytes = pattern_bytes(100000);
  for (SignAs how : {SignAs::kLegacy, SignAs::kPrehashed}) {
    const std::string signature = signer.signature_file(bytes, how);
    for (std::size_t at : {std::size_t{0}, std::size_t{54321}, bytes.size() - 1}) {
      auto tampered = bytes;
      tampered[at] ^= 0x01;
      auto verified = check(signer, signature, tampered);
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), "the installer does not match its signature");
    }
    auto shorter = std::span(bytes).first(bytes.size() - 1);
    EXPECT_FALSE(check(signer, signature, shorter));
  }
}

TEST(Minisign, AnotherKeyIsRefusedByIdAndBySignature) {
  TestSigner trusted;
  TestSigner stranger;
  auto bytes = pattern_bytes(4096);
  auto by_id = check(trusted, stranger.signature_file(bytes), bytes);
  ASSERT_FALSE(by_id);
  EXPECT_NE(by_id.error().find(fw::updater::key_id_text(stranger.key_id())), std::string::npos)
      << by_id.error();

  // Same key id, different key: the signatures themselves fail.
  TestSigner impostor = stranger.with_key_id_of(trusted);
  for (SignAs how : {SignAs::kLegacy, SignAs::kPrehashed}) {
    auto verified = check(trusted, impostor.signature_file(bytes, how), bytes);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "the signature's trusted comment does not match its global signature");
  }
}

TEST(Minisign, TheTrustedCommentIsCoveredByTheGlobalSignature) {
  TestSigner signer;
  auto bytes = pattern_bytes(2048);
  auto parts = lines(signer.signature_file(bytes));
  parts[2] = "trusted comment: timestamp:1760000001\tfile:installer";
  auto verified = check(signer, join(parts), bytes);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the signature's trusted comment does not match its global signature");

  // The untrusted comment is what its name says.
  parts = lines(signer.signature_file(bytes));
  parts[0] = "untrusted comment: anything at all";
  EXPECT_TRUE(check(signer, join(parts), bytes));
}

TEST(Minisign, LineEndingsAndTheFinalNewlineDoNotMatter) {
  TestSigner signer;
  auto bytes = pattern_bytes(10);
  auto parts = lines(signer.signature_file(bytes));
  EXPECT_TRUE(check(signer, join(parts, "\r\n"), bytes));
  std::string no_final = join(parts);
  no_final.pop_back();
  EXPECT_TRUE(check(signer, no_final, bytes));
  auto key_lines = lines(signer.public_key_file());
  EXPECT_TRUE(parse_public_key_file(join(key_lines, "\r\n")));
}

TEST(Minisign, MalformedFilesAreRefused) {
  TestSigner signer;
  auto bytes = pattern_bytes(10);
  auto good = lines(signer.signature_file(bytes));
  auto with_line = [&](std::size_t index, std::string text) {
    auto copy = good;
    copy[index] = std::move(text);
    return join(copy);
  };
  auto signature_line = base::base64_decode(good[1]).value();
  auto recoded = [&](std::vector<std::uint8_t> line) { return with_line(1, base::base64_encode(line)); };
  auto unknown_algorithm = signature_line;
  unknown_algorithm[1] = 'X';
  auto short_line = signature_line;
  short_line.pop_back();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"three lines", join({good[0], good[1], good[2]})},
      {"five lines", join({good[0], good[1], good[2], good[3], good[3]})},
      {"no untrusted prefix", with_line(0, "comment: x")},
      {"no trusted prefix", with_line(2, "trusted: x")},
      {"signature not base64", with_line(1, "!!!!")},
      {"signature too short", recoded(short_line)},
      {"unknown algorithm", recoded(unknown_algorithm)},
      {"global signature too short", with_line(3, base::base64_encode(std::string(63, 'x')))},
      {"invalid UTF-8 and NUL", std::string("untrusted comment: \xff\0\n", 22) + good[1] + "\n"},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(parse_signature_file(text)) << what;

  auto key_line = lines(signer.public_key_file());
  auto key_bytes = base::base64_decode(key_line[1]).value();
  key_bytes[1] = 'D';  // keys are always "Ed"
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"empty", ""},
      {"key line only", key_line[1]},
      {"wrong algorithm", key_line[0] + "\n" + base::base64_encode(key_bytes)},
      {"not base64", key_line[0] + "\n" + "RWS???"},
  };
  for (const auto& [what, text] : keys) EXPECT_FALSE(parse_public_key_file(text)) << what;
  EXPECT_FALSE(parse_encoded_public_key("not base64!"));
}

TEST(Minisign, TheConfiguredKeyIsAMinisignPublicKey) {
  auto config = fw::updater::parse_updater_config(config::app_config().plugins);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->pubkey.size(), 152u);
  auto key = parse_encoded_public_key(config->pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(fw::updater::key_id_text(key->key_id), "105AFED53FC55AAC");
}

// Signatures from the minisign tool itself, in both of its formats.
TEST(Minisign, SignaturesOfTheMinisignToolVerify) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("telvanor-minisign-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string pub = (folder / "key.pub").string();
  const std::string sec = (folder / "key.sec").string();
  const std::string file = (folder / "installer").string();
  auto bytes = pattern_bytes(300000);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto made = platform::run_and_wait("minisign", {"-G", "-W", "-p", pub, "-s", sec});
  ASSERT_TRUE(made && *made == 0);
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto key = parse_public_key_file(read(pub));
  ASSERT_TRUE(key) << key.error();
  for (bool legacy : {false, true}) {
    std::vector<std::string> args = {"-S", "-s", sec, "-m", file, "-t", "made by the tool"};
    if (legacy) args.push_back("-l");
    auto signed_ok = platform::run_and_wait("minisign", args);
    ASSERT_TRUE(signed_ok && *signed_ok == 0);
    auto signature = parse_signature_file(read(file + ".minisig"));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->algorithm, legacy ? fw::updater::SignatureAlgorithm::kLegacy
                                           : fw::updater::SignatureAlgorithm::kPrehashed);
    EXPECT_EQ(signature->trusted_comment, "made by the tool");
    EXPECT_TRUE(verify_signature(*key, *signature, bytes));
    bytes[7] ^= 0x80;
    EXPECT_FALSE(verify_signature(*key, *signature, bytes));
    bytes[7] ^= 0x80;
  }
  std::filesystem::remove_all(folder);
}

// The digest of a file received in pieces of any size is the digest of the
// whole file, and only a prehashed signature is checked against a digest.
TEST(Minisign, AStreamedDigestChecksAsTheWholeFileDoes) {
  const TestSigner signer;
  const auto bytes = pattern_bytes(200'003);
  auto key = parse_public_key_file(signer.public_key_file());
  ASSERT_TRUE(key);
  for (std::size_t piece : {std::size_t{1} << 16, std::size_t{7}, bytes.size()}) {
    fw::updater::Blake2bStream stream;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      stream.update(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    const auto digest = stream.digest();
    auto prehashed = parse_signature_file(signer.signature_file(bytes, SignAs::kPrehashed));
    ASSERT_TRUE(prehashed);
    EXPECT_TRUE(fw::updater::verify_prehashed_signature(*key, *prehashed, digest)) << piece;
    auto legacy = parse_signature_file(signer.signature_file(bytes, SignAs::kLegacy));
    ASSERT_TRUE(legacy);
    EXPECT_FALSE(fw::updater::verify_prehashed_signature(*key, *legacy, digest)) << piece;
  }
  fw::updater::Blake2bStream other;
  other.update(std::span(bytes).first(bytes.size() - 1));
  auto prehashed = parse_signature_file(signer.signature_file(bytes, SignAs::kPrehashed));
  EXPECT_FALSE(fw::updater::verify_prehashed_signature(*key, *prehashed, other.digest()));
}

}  // namespace
}  // namespace telvanor::testing
