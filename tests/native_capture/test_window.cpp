/*
 * Implements the X11 test helpers over xcb: TestDisplay opens a connection to the default display,
 * retrying while the server refuses, and picks the screen it names, and TestWindow creates a
 * server-painted window on that screen's root, sets the requested name, pid and type properties,
 * maps it and flushes. Windows borrow the display's connection, so a TestDisplay must outlive its
 * TestWindows; wait_viewable polls the window's attributes until the server reports it viewable.
 */
#include "test_window.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace capture_test {

TestDisplay::TestDisplay() {
  int screen_number = 0;
  // A server that resets after its last client left refuses connections for
  // a moment.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A null display name makes xcb use the DISPLAY environment variable, and screen_number
    // receives the screen it names.
    connection_ = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection_) == 0) break;
    // xcb_connect returns a connection object even when it fails, so it is disconnected before the
    // next attempt; 100 attempts 20 ms apart bound the wait to about 2 s.
    xcb_disconnect(connection_);
    connection_ = nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After every attempt failed, ok() reports false and screen_ stays null, so root() must not be
  // called.
  if (connection_ == nullptr) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

TestDisplay::~TestDisplay() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

xcb_atom_t TestDisplay::atom(std::string_view name) {
  auto* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr);
  // A failed request yields XCB_ATOM_NONE; replies are malloc'd by xcb, hence std::free.
  if (reply == nullptr) return XCB_ATOM_NONE;
  xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

TestWindow::TestWindow(TestDisplay& display, const WindowOptions& options) : display_(display) {
  xcb_connection_t* c = display.get();
  id_ = xcb_generate_id(c);
  // xcb takes these values in increasing mask-bit order, so BACK_PIXEL must come before
  // OVERRIDE_REDIRECT.
  const std::uint32_t values[] = {options.rgb, options.override_redirect ? 1u : 0u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, id_, display.root(), options.x, options.y, options.width,
                    options.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_atom_t utf8 = display.atom("UTF8_STRING");
  if (options.title) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, display.atom("_NET_WM_NAME"), utf8, 8,
                        static_cast<std::uint32_t>(options.title->size()), options.title->data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, utf8, 8,
                        static_cast<std::uint32_t>(options.title->size()), options.title->data());
  }
  // Written after the title, so it replaces _NET_WM_NAME while WM_NAME keeps the title.
  if (options.raw_net_wm_name) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, display.atom("_NET_WM_NAME"), utf8, 8,
                        static_cast<std::uint32_t>(options.raw_net_wm_name->size()),
                        options.raw_net_wm_name->data());
  }
  if (options.pid) {
    // Format 32 with one item: a single CARDINAL.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, display.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &*options.pid);
  }
  if (options.window_type) {
    xcb_atom_t type = display.atom(*options.window_type);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id_, display.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                        1, &type);
  }
  if (options.map) xcb_map_window(c, id_);
  // Flushing sends the requests even when the window is left unmapped.
  xcb_flush(c);
}

TestWindow::~TestWindow() {
  xcb_destroy_window(display_.get(), id_);
  // The flush makes the destroy reach the server even if nothing else is sent on this connection.
  xcb_flush(display_.get());
}

bool TestWindow::wait_viewable() {
  // 400 polls 5 ms apart bound the wait to about 2 s.
  for (int i = 0; i < 400; ++i) {
    auto* reply = xcb_get_window_attributes_reply(display_.get(),
                                                  xcb_get_window_attributes(display_.get(), id_), nullptr);
    bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    if (viewable) {
      // Let the server paint the exposed background before anyone grabs it.
      std::free(xcb_get_input_focus_reply(display_.get(), xcb_get_input_focus(display_.get()), nullptr));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace capture_test
