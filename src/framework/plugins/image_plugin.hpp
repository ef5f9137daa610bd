#pragma once
// The "image" plugin: RGBA images held as resources, made from pixels, from
// encoded bytes or from a file.

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/image_decoder.hpp"
#include "framework/plugins/resource_table.hpp"

namespace fw {

class ImageResource final : public Resource {
 public:
  explicit ImageResource(Icon pixels) : image(std::move(pixels)) {}
  const Icon image;
};

// Checks that `rgba` holds exactly width × height pixels of four bytes.
OpResult<Icon> rgba_image(std::vector<std::uint8_t> rgba, std::int64_t width, std::int64_t height);

// `decoder` may be null: then only raw pixels can be made into images.
std::unique_ptr<Plugin> make_image_plugin(std::shared_ptr<ResourceTable> resources,
                                          std::shared_ptr<ImageDecoder> decoder);

}  // namespace fw
