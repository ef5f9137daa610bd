/*
 * Turns a page's icon argument into an Icon. A whole number is looked up in the resource table as
 * an image resource. A string is loaded as a file, and an array of byte values is decoded, both
 * through the decoder.
 */
#include "framework/plugins/icon_argument.hpp"

#include "framework/plugins/image_plugin.hpp"

namespace fw {

OpResult<std::optional<Icon>> icon_argument(const Json* value, const ResourceTable& resources,
                                            ImageDecoder* decoder) {
  if (value == nullptr || value->is_null()) return std::optional<Icon>{};
  if (value->is_number_integer()) {
    const auto rid = value->get<std::int64_t>();
    // The id must fit a uint32 resource id: -1 or 4294967296 is refused.
    if (rid < 0 || rid > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("resource id " + value->dump() + " is invalid");
    }
    auto image = resources.get<ImageResource>(static_cast<std::uint32_t>(rid));
    if (!image) return std::unexpected(image.error());
    return std::optional<Icon>((**image).image);
  }
  // The type is checked before the decoder, so a wrong type gets the type error even when no
  // decoder exists.
  const bool path = value->is_string();
  if (!path && !value->is_array()) {
    return std::unexpected(
        std::string("an icon is an image resource id, a file path or the bytes of an image"));
  }
  if (decoder == nullptr)
    return std::unexpected(std::string("no image decoder is available to read the icon"));
  OpResult<Icon> decoded;
  if (path) {
    decoded = decoder->load(value->get<std::string>());
  } else {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value->size());
    for (const Json& item : *value) {
      // Each element is checked on its own: [137, 300] fails on 300 before anything is decoded.
      if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255) {
        return std::unexpected(std::string("an icon's bytes must be integers from 0 to 255"));
      }
      bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
    }
    decoded = decoder->decode(bytes);
  }
  if (!decoded) return std::unexpected(decoded.error());
  return std::optional<Icon>(std::move(*decoded));
}

}  // namespace fw
