/*
 * Creates and removes plain coloured windows on the X display for tests. It uses one xcb
 * connection, opened in the constructor, and the screen taken from it. Callers must check ok()
 * before using the object, because root() and the window calls dereference that screen. Each
 * top-level window is recorded in windows_, which raise_all() and the destructor walk. Nearly
 * every change ends with sync(), a server round trip, so the window state is final when the call
 * returns.
 */
#pragma once
// Opens plain coloured windows on the test display with xcb, the way any
// X11 application would, and removes them again.

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace capture_test {

class TestDisplay {
 public:
  TestDisplay() {
    // The server may reset a fresh connection now and then; try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (connection_ != nullptr) xcb_disconnect(connection_);
      connection_ = xcb_connect(nullptr, nullptr);
      if (xcb_connection_has_error(connection_) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (xcb_connection_has_error(connection_) == 0) {
      screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
  }
  ~TestDisplay() {
    // Children made by open_child are not listed here; the server destroys them along with their
    // parent.
    for (xcb_window_t window : windows_) xcb_destroy_window(connection_, window);
    // The round trip makes the server handle the destroys before the connection closes.
    sync();
    xcb_disconnect(connection_);
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // False when every connection attempt failed; root() and all window methods need this to be
  // true.
  bool ok() const { return screen_ != nullptr; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }

  // A mapped window filled with the colour; `override_redirect` keeps it out of
  // the window list and above managed windows.
  xcb_window_t open_window(const std::string& title, const std::string& app_class, int x, int y, int width,
                           int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                           bool override_redirect = false) {
    xcb_window_t window = xcb_generate_id(connection_);
    // Packs the colour as 0xRRGGBB, for example (255, 128, 0) gives 0xFF8000.
    std::uint32_t pixel = (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    // xcb takes the values in ascending order of their mask bits, so the back pixel must come
    // before override-redirect.
    std::uint32_t values[] = {pixel, override_redirect ? 1u : 0u};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    set_text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    // Sets the title in both the legacy STRING property and the UTF-8 property, so readers of
    // either one see it.
    set_text(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), title);
    // WM_CLASS holds two null-terminated strings, the instance name and then the class name.
    std::string wm_class = "capture-test";
    wm_class.push_back('\0');
    wm_class += app_class;
    wm_class.push_back('\0');
    set_text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
    xcb_map_window(connection_, window);
    // Recorded so that raise_all() and the destructor reach it; destroy() takes it off this list.
    windows_.push_back(window);
    // Returns only once the server reports the window viewable, or after the polling limit in
    // wait_viewable.
    wait_viewable(window);
    return window;
  }

  // A plain child window inside `parent` (a client inside a window manager's frame).
  xcb_window_t open_child(xcb_window_t parent, int x, int y, int width, int height, std::uint8_t r,
                          std::uint8_t g, std::uint8_t b) {
    xcb_window_t window = xcb_generate_id(connection_);
    std::uint32_t values[] = {(std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL, values);
    // Syncs instead of waiting for viewability, since a child of an unmapped parent never becomes
    // viewable.
    xcb_map_window(connection_, window);
    sync();
    return window;
  }

  void set_property(xcb_window_t window, const char* name, const char* type, std::uint8_t format,
                    const void* data, std::uint32_t count) {
    // `format` is 8, 16 or 32 bits per item and `count` counts items, not bytes; the names are
    // interned, and created if absent.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), atom(type), format, count,
                        data);
    sync();
  }
  void delete_property(xcb_window_t window, const char* name) {
    xcb_delete_property(connection_, window, atom(name));
    sync();
  }

  void unmap(xcb_window_t window) {
    xcb_unmap_window(connection_, window);
    sync();
  }
  void map(xcb_window_t window) {
    xcb_map_window(connection_, window);
    wait_viewable(window);
  }
  void destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    // Dropped from the list so the destructor does not destroy it a second time.
    std::erase(windows_, window);
    sync();
  }

  // Puts every window of the test back on top: other tests may share the display.
  void raise_all() {
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    // Reaches only windows from open_window; children move with their parent.
    for (xcb_window_t window : windows_) {
      xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    }
    sync();
  }

  void move_pointer(int x, int y) {
    // No source window, so the pointer jumps to (x, y) in root coordinates.
    xcb_warp_pointer(connection_, XCB_WINDOW_NONE, screen_->root, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    sync();
  }

  void sync() {
    // A GetInputFocus round trip: when its reply arrives, the server has handled every earlier
    // request on this connection.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_atom_t atom(const char* name) {
    // Costs one round trip per call; only_if_exists is 0, so an unknown name is created.
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    // Yields XCB_ATOM_NONE when the server sends no reply.
    xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  void set_text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& value) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
  }
  void wait_viewable(xcb_window_t window) {
    // Polls up to 200 times at 10 ms intervals, about two seconds. If the window never becomes
    // viewable it goes on without reporting this.
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto* reply = xcb_get_window_attributes_reply(connection_,
                                                    xcb_get_window_attributes(connection_, window), nullptr);
      bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(reply);
      if (viewable) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sync();
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> windows_;
};

// Distinguishes this process's windows from any other test's on a shared display.
inline std::string unique_suffix() {
  // For process id 4321 this gives "#4321".
  return "#" + std::to_string(::getpid());
}

}  // namespace capture_test
