#include "framework/qt_desktop/qimage_decoder.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "framework/plugins/image_file.hpp"
#include "framework/qt_desktop/qt_image.hpp"

namespace fw::qt_desktop {
namespace {

// Qt refuses by default to allocate more than 256 MiB for one image, which is
// less than an image at the side limit needs. The side limit, checked on the
// header before anything is allocated, is what bounds the memory here, as in
// the other desktop's decoder. (Qt keeps this setting process-wide.)
constexpr int kAllocationLimitMiB =
    static_cast<int>((static_cast<long long>(kMaxImageSide) * kMaxImageSide * 4) / (1024 * 1024)) + 1;

}  // namespace

QImageDecoder::QImageDecoder() {
  if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < kAllocationLimitMiB) {
    QImageReader::setAllocationLimit(kAllocationLimitMiB);
  }
}

OpResult<Icon> QImageDecoder::decode(std::span<const std::uint8_t> encoded) {
  if (encoded.empty()) return std::unexpected(std::string("cannot decode the image : no bytes"));
  // The bytes are only read while this call runs: no copy is needed.
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(encoded.data()),
                                                   static_cast<qsizetype>(encoded.size()));
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::unexpected(std::string("cannot decode the image"));
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // A small file can claim a huge image: its header is read first, and an
  // absurd size stops the decoding before the pixels are allocated.
  if (!reader.canRead()) {
    return std::unexpected("cannot decode the image: " + reader.errorString().toStdString());
  }
  const QSize size = reader.size();
  if (size.width() > kMaxImageSide || size.height() > kMaxImageSide) {
    return std::unexpected(image_too_large_error());
  }
  QImage image;
  if (!reader.read(&image)) {
    return std::unexpected("cannot decode the image: " + reader.errorString().toStdString());
  }
  // Formats that cannot tell their size up front are checked once decoded.
  if (image.width() > kMaxImageSide || image.height() > kMaxImageSide) {
    return std::unexpected(image_too_large_error());
  }
  return icon_from_image(image);
}

OpResult<Icon> QImageDecoder::load(const std::string& path) {
  auto bytes = read_image_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  return decode(*bytes);
}

}  // namespace fw::qt_desktop
