#pragma once
// What the test control channel asks of GTK windows: their native state and
// script run in their pages.

#include <webkit2/webkit2.h>

#include <string>

#include "framework/control_channel.hpp"

namespace fw::gtk {

class GtkNativeWindow;

// One entry of the channel's "windows" answer.
Json window_state(GtkNativeWindow& window);
// Runs `script` as the body of an async function in the page's main world.
void eval_async_function(WebKitWebView* view, const std::string& script, ControlTarget::EvalDone done);

}  // namespace fw::gtk
