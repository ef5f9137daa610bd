#pragma once
// Image decoding with GdkPixbuf (PNG, JPEG, ICO, … whatever loaders the system has).

#include "framework/plugins/image_decoder.hpp"

namespace fw::gtk_desktop {

class PixbufDecoder final : public ImageDecoder {
 public:
  OpResult<Icon> decode(std::span<const std::uint8_t> encoded) override;
  OpResult<Icon> load(const std::string& path) override;
};

}  // namespace fw::gtk_desktop
