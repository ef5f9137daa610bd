#pragma once
// The "event" plugin: pages listen to native events and emit their own.
// Native events reach every webview; the page-side interface hands them only
// to handlers whose listen call was admitted.

#include <memory>

#include "framework/plugin.hpp"

namespace fw {

std::unique_ptr<Plugin> make_event_plugin();

}  // namespace fw
