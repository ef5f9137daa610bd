#pragma once
#include <string>

namespace fw {

// The script of the bridge's isolated world (embedded from bridge_world.js).
std::string bridge_world_script();

}  // namespace fw
