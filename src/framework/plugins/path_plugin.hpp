#pragma once
// The "path" plugin: path text operations and the desktop's base directories.

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/base_directories.hpp"

namespace fw {

std::unique_ptr<Plugin> make_path_plugin(DirectoryEnvironment environment);

}  // namespace fw
