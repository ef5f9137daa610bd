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
// The general part of the bridge's isolated-world script, for a backend whose
// way to native code lives in that world (its own part follows it there).
std::string bridge_calls_script();

}  // namespace fw
