/*
 * Checks the Qt-backed decoder against the same contract as the GdkPixbuf one: straight, unpadded
 * RGBA out of PNG, JPEG, ICO and BMP input. Errors are produced for broken data and for images
 * with a side over kMaxImageSide, using fw::image_too_large_error(). The file loader must refuse
 * directories, devices, missing files, FIFOs and files over kMaxImageFileSize. The encoded and
 * image_of helpers build the test inputs through Qt's own writers.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "framework/plugins/image_file.hpp"
#include "framework/qt_desktop/qimage_decoder.hpp"
#include "image_fixtures.hpp"

namespace {

using fw::qt_desktop::QImageDecoder;

// A quality of -1 leaves the choice to Qt's default for the format.
std::vector<std::uint8_t> encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format, quality)) << format;
  return {bytes.begin(), bytes.end()};
}

QImage image_of(const std::vector<std::uint8_t>& pixels, int width, int height, QImage::Format format) {
  const int channels = format == QImage::Format_RGB888 ? 3 : 4;
  // A QImage built on an external buffer does not own it, so copy() gives the image its own pixels
  // before `pixels` can go away.
  return QImage(pixels.data(), width, height, width * channels, format).copy();
}

TEST(QImageDecoder, DecodesToStraightRgbaRowsWithoutPadding) {
  // Three pixels a row (RGB rows of 9 bytes are padded in a QImage), and
  // half-transparent pixels that must not come back premultiplied.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0,  255, 0,
                                          1,   2, 3, 4,   5, 6,   7, 8,   9, 10, 11,  12};
  QImageDecoder decoder;
  auto icon = decoder.decode(encoded(image_of(rgba, 3, 2, QImage::Format_RGBA8888), "PNG"));
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->width, 3u);
  EXPECT_EQ(icon->height, 2u);
  // The fully transparent pixels keep no colour in a PNG writer's hands: compare alpha there.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) {
      EXPECT_EQ(icon->rgba[i + 3], 0) << i;
    } else {
      EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin() + i, icon->rgba.begin() + i + 4),
                std::vector<std::uint8_t>(rgba.begin() + i, rgba.begin() + i + 4))
          << "pixel " << i / 4;
    }
  }

  const std::vector<std::uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  auto opaque = decoder.decode(encoded(image_of(rgb, 3, 1, QImage::Format_RGB888), "PNG"));
  ASSERT_TRUE(opaque.has_value()) << opaque.error();
  EXPECT_EQ(opaque->rgba, (std::vector<std::uint8_t>{10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}));
}

TEST(QImageDecoder, DecodesTheFormatsPagesSend) {
  QImage red(20, 10, QImage::Format_RGB888);
  red.fill(QColor(200, 30, 40));
  QImageDecoder decoder;
  // The red fill is written at quality 95. JPEG may move each channel slightly, hence the
  // tolerance of 6 below.
  for (const char* format : {"JPEG", "ICO", "BMP"}) {
    auto icon = decoder.decode(encoded(red, format, 95));
    ASSERT_TRUE(icon.has_value()) << format << ": " << icon.error();
    EXPECT_EQ(icon->width, 20u) << format;
    EXPECT_EQ(icon->height, 10u) << format;
    // 20 * 10 pixels * 4 bytes = 800 bytes, with no padding.
    ASSERT_EQ(icon->rgba.size(), 20u * 10 * 4);
    // Lossy formats move a colour by a few steps.
    EXPECT_NEAR(icon->rgba[0], 200, 6) << format;
    EXPECT_NEAR(icon->rgba[1], 30, 6) << format;
    EXPECT_NEAR(icon->rgba[2], 40, 6) << format;
    EXPECT_EQ(icon->rgba[3], 255) << format;
  }
}

TEST(QImageDecoder, RefusesBrokenAndOversizedImages) {
  QImageDecoder decoder;
  EXPECT_FALSE(decoder.decode({}).has_value());
  EXPECT_FALSE(decoder.decode(plugins_test::kNotAnImage).has_value());
  QImage small(4, 4, QImage::Format_RGBA8888);
  small.fill(Qt::blue);
  auto truncated = encoded(small, "PNG");
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(decoder.decode(truncated).has_value());

  auto claimed = decoder.decode(plugins_test::kPngClaimingHugeSize);
  ASSERT_FALSE(claimed.has_value());
  // The huge-size claim must give exactly the shared error text, not a Qt message.
  EXPECT_EQ(claimed.error(), fw::image_too_large_error());

  // With the other side at 1, the area is tiny, so refusal here shows the limit applies to each
  // side, not to the pixel count.
  const int over = fw::kMaxImageSide + 1;
  for (const QSize size : {QSize(over, 1), QSize(1, over)}) {
    QImage wide(size, QImage::Format_RGB888);
    wide.fill(Qt::white);
    auto refused = decoder.decode(encoded(wide, "PNG"));
    ASSERT_FALSE(refused.has_value()) << size.width() << "x" << size.height();
    EXPECT_EQ(refused.error(), fw::image_too_large_error());
  }
}

TEST(QImageDecoder, DecodesAnImageAtTheSideLimitBeyondQtsOwnAllocationLimit) {
  // 16384 × 4100 RGBA is 269 MB of pixels, more than Qt decodes by default.
  QImage big(fw::kMaxImageSide, 4100, QImage::Format_RGB888);
  big.fill(QColor(1, 2, 3));
  // Setting the last pixel lets the test check that the final row is decoded completely and in the
  // right order.
  big.setPixelColor(fw::kMaxImageSide - 1, 4099, QColor(250, 251, 252));
  // Qt's limit holds for every format; BMP is the quickest to write and read.
  const auto bytes = encoded(big, "BMP");
  // Releasing the source image lowers peak memory before the large decode.
  big = QImage();
  QImageDecoder decoder;
  auto icon = decoder.decode(bytes);
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->width, static_cast<std::uint32_t>(fw::kMaxImageSide));
  EXPECT_EQ(icon->height, 4100u);
  // 16384 * 4100 * 4 = 268,697,600 bytes.
  ASSERT_EQ(icon->rgba.size(), static_cast<std::size_t>(fw::kMaxImageSide) * 4100 * 4);
  EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4),
            (std::vector<std::uint8_t>{1, 2, 3, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(icon->rgba.end() - 4, icon->rgba.end()),
            (std::vector<std::uint8_t>{250, 251, 252, 255}));
}

TEST(QImageDecoder, LoadsOnlyOrdinaryFilesOfASensibleSize) {
  QImageDecoder decoder;
  const auto folder = std::filesystem::temp_directory_path() / ("qimage-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "icon.png";
  const auto bytes = encoded(image_of({9, 8, 7, 6}, 1, 1, QImage::Format_RGBA8888), "PNG");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto icon = decoder.load(file.string());
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{9, 8, 7, 6}));

  // A sparse file just over the size limit: nothing of it is read.
  const auto large = folder / "large.png";
  // Only the 8-byte signature is written. Resizing then makes the file kMaxImageFileSize + 1 bytes
  // long without storing that data.
  std::ofstream(large, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 8);
  std::filesystem::resize_file(large, fw::kMaxImageFileSize + 1);
  const auto fifo = folder / "fifo.png";
  // A FIFO with no writer would block a reader, so load must refuse it as a non-ordinary file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // The five paths are the folder, a device, a missing file, the oversized file and the FIFO.
  for (const auto& path : {folder, std::filesystem::path("/dev/zero"), folder / "missing.png", large, fifo}) {
    auto refused = decoder.load(path.string());
    EXPECT_FALSE(refused.has_value()) << path;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
