#pragma once
// The framework's global script interface, run in every page of the
// application origin before the page's own scripts.

#include <string>

namespace fw {

// Defines window.__DESKTOP_SHELL__ (core, event and the thin plugin wrappers)
// and the page side of the native bridge.
std::string framework_interface_script();
// Adds the updater namespace when the global object exists.
std::string updater_interface_script();
// The shared part of the bridge's isolated-world script (a backend's own part
// follows it in that world).
std::string bridge_calls_script();

}  // namespace fw
