/*
 * Checks the GdkPixbuf-backed decoder. The png helper turns raw pixels into PNG bytes with
 * GdkPixbuf's encoder, and decode must give back width, height and tightly packed RGBA. Load must
 * accept only ordinary files. Empty, non-image, truncated and oversized-claim inputs each give an
 * error rather than a value.
 */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>

#include "framework/gtk_desktop/pixbuf_decoder.hpp"
#include "image_fixtures.hpp"

namespace {

using fw::gtk_desktop::PixbufDecoder;

// A PNG of the given pixels, made by GdkPixbuf's own encoder.
std::vector<std::uint8_t> png(const std::vector<std::uint8_t>& pixels, int width, int height, bool alpha) {
  // The row stride is width * channels because the input vectors hold rows with no padding.
  const int channels = alpha ? 4 : 3;
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, alpha, 8, width, height, width * channels);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::vector<std::uint8_t> out(buffer, buffer + size);
  // The encoded buffer is allocated by GdkPixbuf, so it is released with g_free after being copied
  // into `out`.
  g_free(buffer);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
  return out;
}

TEST(PixbufDecoder, DecodesToRgbaRowsWithoutPadding) {
  // Three pixels a row: GdkPixbuf pads RGB rows, the result must not.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0,  255, 0,
                                          1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12};
  PixbufDecoder decoder;
  // Each RGBA row is 3 * 4 = 12 bytes, so the expected buffer is 24 bytes that exactly match the
  // input.
  auto icon = decoder.decode(png(rgba, 3, 2, true));
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->width, 3u);
  EXPECT_EQ(icon->height, 2u);
  EXPECT_EQ(icon->rgba, rgba);

  const std::vector<std::uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  auto opaque = decoder.decode(png(rgb, 3, 1, false));
  ASSERT_TRUE(opaque.has_value()) << opaque.error();
  // RGB input comes back with alpha 255 added: 9 bytes become 12.
  EXPECT_EQ(opaque->rgba, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}));
}

TEST(PixbufDecoder, RefusesBrokenAndHugeImages) {
  PixbufDecoder decoder;
  EXPECT_FALSE(decoder.decode({}).has_value());
  EXPECT_FALSE(decoder.decode(plugins_test::kNotAnImage).has_value());
  auto truncated = png({1, 2, 3, 4}, 1, 1, true);
  // Cutting the file in half leaves a valid header with missing image data.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(decoder.decode(truncated).has_value());

  auto refused = decoder.decode(plugins_test::kPngClaimingHugeSize);
  ASSERT_FALSE(refused.has_value());
  // The oversized fixture is refused by its claimed size, with a message containing "larger than".
  EXPECT_NE(refused.error().find("larger than"), std::string::npos) << refused.error();
}

TEST(PixbufDecoder, LoadsOnlyOrdinaryFiles) {
  PixbufDecoder decoder;
  // The process id in the folder name keeps parallel test runs apart.
  const auto folder = std::filesystem::temp_directory_path() / ("pixbuf-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "icon.png";
  const auto bytes = png({9, 8, 7, 6}, 1, 1, true);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto icon = decoder.load(file.string());
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{9, 8, 7, 6}));

  // A directory, a device that never ends and a missing file must all be refused.
  for (const std::string& path :
       {folder.string(), std::string("/dev/zero"), (folder / "missing.png").string()}) {
    auto refused = decoder.load(path);
    EXPECT_FALSE(refused.has_value()) << path;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
