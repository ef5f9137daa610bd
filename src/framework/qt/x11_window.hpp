#pragma once
// What Qt 6.4 does not say about an X11 window, asked of the X server
// through xcb: the skip-taskbar state, the window class, the map state and
// depth, and whether the window manager handles a state.

#include <cstdint>
#include <optional>
#include <string>

namespace fw::qt {

struct X11WindowFacts {
  bool mapped = false;  // viewable or unviewable, not unmapped
  std::uint8_t depth = 0;
};

// False when the application does not run on X11.
bool on_x11();

// Before the window is mapped the state is its own _NET_WM_STATE property;
// afterwards it is the window manager's, asked through a client message to
// the root window.
void set_skip_taskbar_state(std::uint32_t window, bool mapped, bool skip);
// Whether the window's _NET_WM_STATE holds the skip-taskbar state.
bool has_skip_taskbar(std::uint32_t window);
void set_window_class(std::uint32_t window, const std::string& instance, const std::string& class_name);
std::optional<X11WindowFacts> window_facts(std::uint32_t window);
// Whether the running window manager lists `atom_name` in _NET_SUPPORTED.
bool window_manager_supports(const char* atom_name);

}  // namespace fw::qt
