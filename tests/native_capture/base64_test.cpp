/*
 * Checks the base64 encoder and decoder against the standard test vectors, random buffers of every
 * length from 0 to 299 bytes, and a long text that puts each alphabet character at each position.
 * It also checks that decode rejects malformed text with an empty optional, and that encoding into
 * an existing string replaces its old contents.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/base64.hpp"

namespace {

TEST(Base64, Rfc4648Vectors) {
  // The empty pair checks that nothing encodes to nothing and that an empty text decodes to an
  // empty value rather than a failure; the other lengths cover zero, one and two padding
  // characters.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base::base64_encode(std::string_view(plain)), encoded);
    auto decoded = base::base64_decode(encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  // The fixed seed makes the random bytes the same on every run, so a failing length can be
  // reproduced from the streamed length alone.
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 300; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    std::string encoded = base::base64_encode(bytes);
    // Each encoding's size must equal what base64_encoded_size predicts for the input length,
    // padding included.
    EXPECT_EQ(encoded.size(), base::base64_encoded_size(length));
    EXPECT_EQ(base::base64_decode(encoded), bytes) << length;
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base::base64_encode(all).substr(0, 8), "AAECAwQF");
  // These three bytes were picked so that every output character is one of the two
  // non-alphanumeric characters of the alphabet.
  EXPECT_EQ(base::base64_encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, EveryCharacterAtEveryPositionOfALongInput) {
  // Decoding the alphabet gives bytes whose encoding walks all 64 characters; repeated
  // and shifted so that each lands in every lane of the wide loop.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Each piece is the 64-character alphabet rotated by a multiple of 4 characters, so groups stay
  // aligned to 3 bytes; 40 pieces give 2560 characters, which decode to 1920 bytes.
  for (int i = 0; i < 40; ++i) text += alphabet.substr(i % 16 * 4) + alphabet.substr(0, i % 16 * 4);
  auto bytes = base::base64_decode(text);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(base::base64_encode(*bytes), text);
  for (std::size_t cut = 1; cut < 20; ++cut) {
    // Dropping 1 to 19 trailing bytes changes the padding and the length of the tail; the leading
    // bytes, and so all but the last 4-character group, must still match the original text.
    std::vector<std::uint8_t> shorter(bytes->begin(), bytes->end() - static_cast<std::ptrdiff_t>(cut));
    std::string encoded = base::base64_encode(shorter);
    EXPECT_EQ(base::base64_decode(encoded), shorter) << cut;
    EXPECT_EQ(encoded.substr(0, encoded.size() - 4), text.substr(0, encoded.size() - 4)) << cut;
  }
}

TEST(Base64, EncodeIntoReusesTheOutput) {
  std::string out = "something longer than needed";
  // The output string starts longer than the result, so any leftover characters would show up in
  // the comparison.
  base::base64_encode_into(std::vector<std::uint8_t>{1, 2, 3}, out);
  EXPECT_EQ(out, "AQID");
}

TEST(Base64, RejectsMalformedText) {
  // Covers missing padding, short padding, excess padding, data after padding, a foreign
  // character, padding in the middle and embedded whitespace.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v!A==", "Zg==Zg==", "Zm 9v"}) {
    EXPECT_FALSE(base::base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
