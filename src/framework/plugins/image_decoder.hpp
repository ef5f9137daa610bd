#pragma once
// Turns encoded image files (PNG, JPEG, ICO, …) into RGBA pixels. The desktop
// toolkit provides it; tests give their own.

#include <cstdint>
#include <span>
#include <string>

#include "framework/backend.hpp"
#include "framework/config.hpp"

namespace fw {

class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  virtual OpResult<Icon> decode(std::span<const std::uint8_t> encoded) = 0;
  virtual OpResult<Icon> load(const std::string& path) = 0;
};

}  // namespace fw
