#pragma once
// Image decoding with Qt's image readers (PNG, JPEG, ICO, GIF, … whatever
// format plugins the system has). Needs no display.

#include "framework/plugins/image_decoder.hpp"

namespace fw::qt_desktop {

class QImageDecoder final : public ImageDecoder {
 public:
  QImageDecoder();
  OpResult<Icon> decode(std::span<const std::uint8_t> encoded) override;
  OpResult<Icon> load(const std::string& path) override;
};

}  // namespace fw::qt_desktop
