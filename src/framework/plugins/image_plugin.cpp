/*
 * Implements the image plugin, whose commands either build an Icon and store it in the shared
 * ResourceTable, answering with its new id, or read a stored image by rid. new takes raw RGBA
 * checked by rgba_image, and from_bytes and from_path go through the decoder. rgba and size answer
 * the pixels or the sides, which cannot change after storage since ImageResource holds them const.
 */
#include "framework/plugins/image_plugin.hpp"

#include "framework/plugins/command_plugin.hpp"

namespace fw {
namespace {

constexpr const char* kNoDecoder = "no image decoder is available to read encoded images";
// Larger than any icon or screen; keeps width × height × 4 far from overflow.
constexpr std::int64_t kMaxSide = 16384;

// The shared tail of the creating commands: a failed build passes its error on, and a successful
// one is added to the table with its id as the answer.
CommandResult hold(ResourceTable& resources, OpResult<Icon> image) {
  if (!image) return std::unexpected(image.error());
  return OrderedJson(resources.add(std::make_shared<ImageResource>(std::move(*image))));
}

OpResult<std::shared_ptr<ImageResource>> image_argument(const ResourceTable& resources,
                                                        const PluginArgs& args) {
  // The rid is range-checked to a uint32 before the typed lookup in the table.
  auto rid = args.integer("rid", 0, std::numeric_limits<std::uint32_t>::max());
  if (!rid) return std::unexpected(rid.error());
  return resources.get<ImageResource>(static_cast<std::uint32_t>(*rid));
}

class ImagePlugin final : public CommandPlugin {
 public:
  ImagePlugin(std::shared_ptr<ResourceTable> resources, std::shared_ptr<ImageDecoder> decoder)
      : CommandPlugin("image"), resources_(std::move(resources)), decoder_(std::move(decoder)) {
    add("new", [this](App&, const PluginArgs& args) -> CommandResult {
      auto rgba = args.bytes("rgba");
      if (!rgba) return std::unexpected(rgba.error());
      // Checking the sides here makes the argument error name the field; rgba_image then repeats
      // the range test.
      auto width = args.integer("width", 1, kMaxSide);
      if (!width) return std::unexpected(width.error());
      auto height = args.integer("height", 1, kMaxSide);
      if (!height) return std::unexpected(height.error());
      return hold(*resources_, rgba_image(std::move(*rgba), *width, *height));
    });
    add("from_bytes", [this](App&, const PluginArgs& args) -> CommandResult {
      auto bytes = args.bytes("bytes");
      if (!bytes) return std::unexpected(bytes.error());
      // The argument is read first, so a missing bytes field is reported even when no decoder
      // exists.
      if (!decoder_) return std::unexpected(std::string(kNoDecoder));
      return hold(*resources_, decoder_->decode(*bytes));
    });
    add("from_path", [this](App&, const PluginArgs& args) -> CommandResult {
      auto path = args.string("path");
      if (!path) return std::unexpected(path.error());
      if (!decoder_) return std::unexpected(std::string(kNoDecoder));
      return hold(*resources_, decoder_->load(*path));
    });
    add("rgba", [this](App&, const PluginArgs& args) -> CommandResult {
      auto image = image_argument(*resources_, args);
      if (!image) return std::unexpected(image.error());
      // Answers the pixel bytes as a JSON array, four per pixel.
      return OrderedJson((**image).image.rgba);
    });
    add("size", [this](App&, const PluginArgs& args) -> CommandResult {
      auto image = image_argument(*resources_, args);
      if (!image) return std::unexpected(image.error());
      return OrderedJson{{"width", (**image).image.width}, {"height", (**image).image.height}};
    });
  }

 private:
  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<ImageDecoder> decoder_;
};

}  // namespace

OpResult<Icon> rgba_image(std::vector<std::uint8_t> rgba, std::int64_t width, std::int64_t height) {
  // Repeats the side check for callers that reach this function without the plugin's argument
  // checks.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    return std::unexpected(std::string("image sides must be from 1 to ") + std::to_string(kMaxSide) +
                           " pixels");
  }
  // Example: a 2×3 image needs 2 × 3 × 4 = 24 bytes, and 23 or 25 are refused with both counts in
  // the message; at the 16384 cap the product is 1073741824.
  const auto expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (rgba.size() != expected) {
    return std::unexpected("an image of " + std::to_string(width) + "×" + std::to_string(height) + " needs " +
                           std::to_string(expected) + " RGBA bytes, not " + std::to_string(rgba.size()));
  }
  // The casts are exact because both sides were checked to lie between 1 and 16384.
  return Icon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(rgba)};
}

std::unique_ptr<Plugin> make_image_plugin(std::shared_ptr<ResourceTable> resources,
                                          std::shared_ptr<ImageDecoder> decoder) {
  return std::make_unique<ImagePlugin>(std::move(resources), std::move(decoder));
}

}  // namespace fw
