/*
 * Checks that encode_share_thumbnail turns an image into a base64 JPEG data URL. It tests that the
 * decoded size follows the requested maximum width, that alpha never tints the colours, and that
 * regions stay in place after resizing. Encoder failures must come back as an error text, and a
 * window preview from capture_share_source_frame must decode like a direct thumbnail. Separate
 * tests drive encode_jpeg with random images of changing size and pin the rounding of
 * scaled_height.
 */
#include <gtest/gtest.h>

#include "fake_screen_capture.hpp"
#include "jpeg_test_util.hpp"
#include "native_capture/image.hpp"
#include "native_capture/share_sources.hpp"
#include "native_capture/thumbnail.hpp"

namespace {

using capture_test::decode_data_url;
using capture_test::solid_image;
using native_capture::encode_share_thumbnail;

// One row of the size table: source width and height, the optional maximum width handed to the
// encoder, and the size expected after decoding the resulting JPEG.
struct SizeCase {
  std::uint32_t width, height;
  std::optional<std::uint32_t> max_width;
  int expected_width, expected_height;
};

class ThumbnailSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ThumbnailSize, FitsTheRequestedWidth) {
  const SizeCase& c = GetParam();
  // The colour arguments are the same for every case, since only the decoded size is checked here.
  auto url = encode_share_thumbnail(solid_image(c.width, c.height, 40, 90, 200), c.max_width);
  ASSERT_TRUE(url.has_value()) << url.error();
  auto decoded = decode_data_url(*url);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, c.expected_width);
  EXPECT_EQ(decoded->height, c.expected_height);
}

// Worked cases: 1920x1080 capped at 320 gives 320x180, and 1000x333 at 240 gives 79.92, rounded to
// 80. 5000x2 at 100 gives 0.04, held at 1 rather than 0. An absent cap, a zero cap, a cap equal to
// the width and a cap above it all leave 640x480 as it is, so none of these cases enlarges the
// image.
INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailSize,
                         testing::Values(SizeCase{1920, 1080, 320, 320, 180},
                                         SizeCase{1366, 768, 320, 320, 180},
                                         SizeCase{1000, 333, 240, 240, 80}, SizeCase{5000, 2, 100, 100, 1},
                                         SizeCase{640, 480, {}, 640, 480}, SizeCase{640, 480, 0u, 640, 480},
                                         SizeCase{640, 480, 640u, 640, 480},
                                         SizeCase{640, 480, 2000u, 640, 480}));

TEST(Thumbnail, IsAStandardBase64JpegDataUrl) {
  auto url = encode_share_thumbnail(solid_image(17, 5, 1, 2, 3), {});
  ASSERT_TRUE(url.has_value());
  ASSERT_TRUE(url->starts_with("data:image/jpeg;base64,"));
  // 23 is the length of the prefix checked just above, so the payload is everything after the
  // comma.
  std::string payload = url->substr(23);
  // Padded standard base64 always comes in groups of four characters, and the alphabet check below
  // rules out the URL-safe variant.
  EXPECT_EQ(payload.size() % 4, 0u);
  EXPECT_EQ(payload.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  auto bytes = base::base64_decode(payload);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_GE(bytes->size(), 4u);
  // 0xFF 0xD8 is the JPEG start-of-image marker, so the decoded payload really is a JPEG stream.
  EXPECT_EQ((*bytes)[0], 0xFF);
  EXPECT_EQ((*bytes)[1], 0xD8);
}

TEST(Thumbnail, AlphaDoesNotLeakIntoTheColours) {
  // A fully transparent red picture must still preview as red.
  auto decoded = decode_data_url(encode_share_thumbnail(solid_image(64, 64, 230, 20, 20, 0), 32).value());
  ASSERT_TRUE(decoded.has_value());
  // The tolerance of 6 absorbs JPEG loss; if alpha were multiplied into the colours, the means
  // would fall towards 0.
  EXPECT_NEAR(decoded->mean(0), 230, 6);
  EXPECT_NEAR(decoded->mean(1), 20, 6);
  EXPECT_NEAR(decoded->mean(2), 20, 6);
}

TEST(Thumbnail, ResizeSamplesTheRightRegions) {
  // Left half blue, right half green: the halves survive the resize.
  platform::Image image = solid_image(400, 100, 0, 0, 255);
  // Pixels are four bytes each, in rows of 400, so the index below addresses the first three
  // channels of (x, y) and turns the right half green.
  for (std::uint32_t y = 0; y < 100; ++y) {
    for (std::uint32_t x = 200; x < 400; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * 400 + x) * 4];
      p[0] = 0, p[1] = 255, p[2] = 0;
    }
  }
  auto decoded = decode_data_url(encode_share_thumbnail(image, 80).value());
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->width, 80);
  // At 80 wide the scale is one fifth, so x 10 samples the source near x 50 (blue half) and x 70
  // near x 350 (green half).
  EXPECT_GT(decoded->pixel(10, 10)[2], 200);
  EXPECT_GT(decoded->pixel(70, 10)[1], 200);
}

TEST(Thumbnail, EncoderFailureIsReportedWithItsText) {
  // The buffer holds 12 bytes where 10x10 four-byte pixels need 400, so encoding cannot succeed
  // and the error must carry the encoder's prefix.
  platform::Image broken{10, 10, std::vector<std::uint8_t>(12)};
  auto url = encode_share_thumbnail(broken, {});
  ASSERT_FALSE(url.has_value());
  EXPECT_TRUE(url.error().starts_with("Impossible d’encoder l’image de partage : ")) << url.error();
}

TEST(Thumbnail, PreviewOfAWindowGoesThroughTheSameEncoder) {
  capture_test::FakeScreenCapture library;
  library.windows.push_back(
      {.title = std::string("Tableur"), .screenshot = solid_image(1280, 720, 0, 200, 0)});
  // window:0 names the only window of the fake library; 1280x720 capped at 320 gives 320x180.
  auto url = native_capture::capture_share_source_frame(library, "window:0", 320);
  ASSERT_TRUE(url.has_value()) << url.error();
  auto decoded = decode_data_url(*url);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 320);
  EXPECT_EQ(decoded->height, 180);
  EXPECT_NEAR(decoded->mean(1), 200, 6);
}

TEST(Jpeg, RepeatedEncodingsOfGrowingNoisyImagesOnOneThread) {
  // Noise compresses badly, so every output outgrows its starting capacity.
  std::uint32_t seed = 1;
  // Sides grow, shrink and grow again, so each encoding on this one thread starts from a different
  // size than the one before.
  for (std::uint32_t side : {16u, 64u, 200u, 64u, 512u, 300u}) {
    platform::Image image{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
    for (auto& byte : image.pixels)
      byte = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    auto jpeg = native_capture::encode_jpeg(image, 95);
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    auto decoded = capture_test::decode_jpeg(*jpeg);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, static_cast<int>(side));
  }
}

TEST(ImageSizes, ScaledHeightRoundsInSinglePrecisionAndNeverGivesZero) {
  // 2160 x 1920 / 3840 is exactly 1080.
  EXPECT_EQ(native_capture::scaled_height(3840, 2160, 1920), 1080u);
  // 333 x 240 / 1000 = 79.92, rounded to 80.
  EXPECT_EQ(native_capture::scaled_height(1000, 333, 240), 80u);
  // 1 x 240 / 5000 is below one half, yet the result is held at 1.
  EXPECT_EQ(native_capture::scaled_height(5000, 1, 240), 1u);
  // 1440 x 960 / 2560 is exactly 540.
  EXPECT_EQ(native_capture::scaled_height(2560, 1440, 960), 540u);
  // The product lies far beyond the 32-bit range, and the expected result is held at UINT32_MAX.
  EXPECT_EQ(native_capture::scaled_height(1, UINT32_MAX, UINT32_MAX), UINT32_MAX);
  EXPECT_EQ(native_capture::scaled_height(4, 1, 2), 1u);  // 0.5 rounds away from zero
  EXPECT_EQ(native_capture::scaled_height(4, 3, 2), 2u);  // 1.5 rounds away from zero
}

}  // namespace
