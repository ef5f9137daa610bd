#pragma once
// Taskbar badge counts through the launcher-entry API: the
// com.canonical.Unity.LauncherEntry "Update" signal on the session bus, which
// docks and task managers that show counts listen to.

#include <memory>

#include "framework/plugins/badge_sender.hpp"

namespace fw {

// Sends on the session bus that GLib finds (DBUS_SESSION_BUS_ADDRESS, else
// the user's runtime bus); without one the count goes nowhere and the call
// still succeeds.
std::shared_ptr<BadgeSender> make_launcher_entry_badges();

}  // namespace fw
