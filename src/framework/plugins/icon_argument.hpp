#pragma once
// An icon as pages pass it: the id of an image resource, the path of an image
// file, or the bytes of an encoded image.

#include <optional>

#include "framework/json/json.hpp"
#include "framework/plugins/image_decoder.hpp"
#include "framework/plugins/resource_table.hpp"

namespace fw {

// Nothing for null or an absent value. `decoder` may be null: then only image
// resources are accepted.
OpResult<std::optional<Icon>> icon_argument(const Json* value, const ResourceTable& resources,
                                            ImageDecoder* decoder);

}  // namespace fw
