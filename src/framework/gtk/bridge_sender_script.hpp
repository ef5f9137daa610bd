#pragma once
#include <string>

namespace fw {

// The script that gives the page's interface its way to native code
// (embedded from bridge_sender.js; its "BRIDGE_KEY" is the window's key).
std::string bridge_sender_script();

}  // namespace fw
