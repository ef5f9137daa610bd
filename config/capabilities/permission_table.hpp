#pragma once
// The permission table the program carries: the main window's capability
// resolved against the framework's permission manifests.

#include "framework/permissions.hpp"

namespace config {

// Resolves the embedded documents. They are constants of the build, so a
// failure here is a broken build: it throws std::runtime_error, which ends the
// context thread with that text.
fw::PermissionTable main_permission_table();

}  // namespace config
