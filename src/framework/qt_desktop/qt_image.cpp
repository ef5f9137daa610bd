/*
 * Converts between QImage and the framework's Icon, a width, a height and tightly packed RGBA
 * bytes, in both directions through Format_RGBA8888.
 */
#include "framework/qt_desktop/qt_image.hpp"

#include <cstring>

namespace fw::qt_desktop {

OpResult<Icon> icon_from_image(const QImage& image) {
  if (image.isNull()) return std::unexpected(std::string("the image has no pixels"));
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  if (rgba.isNull()) return std::unexpected(std::string("out of memory while converting the image"));
  Icon icon{static_cast<std::uint32_t>(rgba.width()), static_cast<std::uint32_t>(rgba.height()), {}};
  // Bytes per row, e.g. a 3-pixel-wide image gives 12; copying scan line by scan line does not
  // depend on QImage's own row stride.
  const std::size_t row = static_cast<std::size_t>(icon.width) * 4;
  icon.rgba.resize(row * icon.height);
  for (int y = 0; y < rgba.height(); ++y) {
    std::memcpy(icon.rgba.data() + row * static_cast<std::size_t>(y), rgba.constScanLine(y), row);
  }
  return icon;
}

QImage image_from_icon(const Icon& icon) {
  if (!icon.whole()) return {};
  const QImage borrowed(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
                        static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  // The borrowed image points into icon.rgba without owning it; the copy gives the result its own
  // pixels, so it outlives the icon.
  return borrowed.copy();
}

}  // namespace fw::qt_desktop
