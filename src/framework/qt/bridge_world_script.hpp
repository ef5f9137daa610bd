#pragma once
#include <string>

namespace fw {

// The script of the bridge's isolated world (embedded from bridge_world.js).
std::string qt_bridge_world_script();
// fetch() of the page's own origin through XMLHttpRequest (embedded from
// same_origin_fetch.js).
std::string qt_same_origin_fetch_script();

}  // namespace fw
