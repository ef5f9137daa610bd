#pragma once
// The "window" plugin: the main window's title bar, visibility and state
// queries, and the monitor queries, over the native windows of the backend.

#include <memory>

#include "framework/plugin.hpp"
#include "framework/plugins/badge_sender.hpp"

namespace fw {

// Answers of the operations that this desktop has no means for.
inline constexpr const char* kNoTaskbarBadge =
    "Taskbar badge counts are not available on this desktop: its taskbar shows no count on a window.";
inline constexpr const char* kNoOverlayIcon =
    "Taskbar overlay icons are not available on this desktop: its taskbar draws no icon over a window's "
    "button.";

// `badges`: where set_badge_count sends the count; without one the command
// answers that this desktop has no badge.
std::unique_ptr<Plugin> make_window_plugin(std::shared_ptr<BadgeSender> badges = nullptr);

}  // namespace fw
