#pragma once
// The "resources" plugin: frees a resource that a page holds by id.

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/resource_table.hpp"

namespace fw {

std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<ResourceTable> resources);

}  // namespace fw
