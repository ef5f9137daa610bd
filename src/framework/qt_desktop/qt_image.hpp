#pragma once
// Conversions between QImage and the framework's RGBA images.

#include <QImage>

#include "framework/backend.hpp"
#include "framework/config.hpp"

namespace fw::qt_desktop {

// Copies the pixels as straight (not premultiplied) RGBA rows without padding,
// adding an opaque alpha channel where the image has none.
OpResult<Icon> icon_from_image(const QImage& image);
// A QImage holding its own copy of `icon`; a null image for an empty or
// inconsistent icon.
QImage image_from_icon(const Icon& icon);

}  // namespace fw::qt_desktop
