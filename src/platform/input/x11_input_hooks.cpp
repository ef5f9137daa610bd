#include "platform/input/x11_input_hooks.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace platform::x11 {
namespace {

constexpr std::uint16_t kAnnouncedMajor = 2;
constexpr std::uint16_t kAnnouncedMinor = 2;

constexpr std::uint32_t kKeyMask =
    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
constexpr std::uint32_t kButtonMask =
    XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

X11InputHooks::X11InputHooks(std::string display) : display_(std::move(display)) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

X11InputHooks::~X11InputHooks() {
  stop();
  if (connection_ != nullptr) xcb_disconnect(connection_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void X11InputHooks::stop() {
  std::unique_lock<std::mutex> lock(pump_mutex_);
  stopped_ = true;
  if (stop_fd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
  }
  // A procedure that stops its own pump cannot wait for it.
  if (pump_thread_ == std::this_thread::get_id()) return;
  pump_ended_.wait(lock, [this] { return !pumping_; });
}

bool X11InputHooks::connect() {
  if (connected_) return true;
  // A later installation tries again, as a hook that could not be set may be
  // set by a later thread.
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
  if (xcb_connection_has_error(connection_) != 0) return false;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_input_id);
  if (extension == nullptr || extension->present == 0) return false;
  xinput_opcode_ = extension->major_opcode;
  Reply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
      connection_, xcb_input_xi_query_version(connection_, kAnnouncedMajor, kAnnouncedMinor), nullptr));
  if (!version) return false;
  bool recent_enough =
      version->major_version > kAnnouncedMajor ||
      (version->major_version == kAnnouncedMajor && version->minor_version >= kAnnouncedMinor);
  if (!recent_enough) return false;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  connected_ = true;
  return true;
}

bool X11InputHooks::select_events(std::uint32_t mask) {
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, selected_ | mask};
  Reply<xcb_generic_error_t> error(xcb_request_check(
      connection_, xcb_input_xi_select_events_checked(connection_, root_, 1, &selection.head)));
  if (error) return false;
  selected_ |= mask;
  return true;
}

bool X11InputHooks::set_keyboard_hook(KeyboardHookProc proc) {
  if (!proc || !connect()) return false;
  if (!load_keymap() || !select_events(kKeyMask)) return false;
  keyboard_ = std::move(proc);
  return true;
}

bool X11InputHooks::set_mouse_hook(MouseHookProc proc) {
  if (!proc || !connect() || !select_events(kButtonMask)) return false;
  mouse_ = std::move(proc);
  return true;
}

bool X11InputHooks::load_keymap() {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr));
  if (!mapping || mapping->keysyms_per_keycode == 0) return false;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  auto length = static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  // The first column of the core mapping is group 1 without modifiers.
  LayoutKeysyms unshifted{};
  for (std::size_t keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
    std::size_t index = (keycode - setup->min_keycode) * mapping->keysyms_per_keycode;
    if (index < length) unshifted[keycode] = keysyms[index];
  }
  virtual_keys_ = build_virtual_key_table(unshifted);
  return true;
}

std::uint32_t X11InputHooks::key_event_code(std::uint8_t keycode, bool pressed) {
  // A key keeps the code it went down with until it comes up, also across a
  // layout change, so that its release matches its press.
  std::uint8_t& held = held_codes_[keycode];
  std::uint32_t vk = held != 0 ? held : virtual_keys_[keycode];
  held = pressed ? static_cast<std::uint8_t>(vk) : 0;
  return vk;
}

bool X11InputHooks::stopping() {
  std::lock_guard<std::mutex> hold(pump_mutex_);
  return stopped_;
}

void X11InputHooks::pump_messages() {
  {
    std::lock_guard<std::mutex> hold(pump_mutex_);
    if (!connected_ || stopped_ || stop_fd_ < 0) return;
    pumping_ = true;
    pump_thread_ = std::this_thread::get_id();
  }
  pollfd watched[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!stopping()) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      handle(event);
      std::free(event);
      continue;
    }
    if (xcb_connection_has_error(connection_) != 0) break;
    xcb_flush(connection_);
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
  }
  std::lock_guard<std::mutex> hold(pump_mutex_);
  pumping_ = false;
  pump_thread_ = {};
  pump_ended_.notify_all();
}

void X11InputHooks::handle(xcb_generic_event_t* event) {
  std::uint8_t type = event->response_type & 0x7F;
  if (type == XCB_MAPPING_NOTIFY) {
    // A new layout: the table follows what the keys now type.
    auto* notify = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
    if (notify->request == XCB_MAPPING_KEYBOARD) load_keymap();
    return;
  }
  if (type != XCB_GE_GENERIC) return;
  auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
  if (generic->extension != xinput_opcode_) return;
  // Raw key and button events share one layout.
  auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
  handle_raw(generic->event_type, raw->detail, raw->time);
}

void X11InputHooks::handle_raw(std::uint16_t event_type, std::uint32_t detail, std::uint32_t time) {
  switch (event_type) {
    case XCB_INPUT_RAW_KEY_PRESS:
    case XCB_INPUT_RAW_KEY_RELEASE: {
      if (!keyboard_ || detail > 255) return;
      auto keycode = static_cast<std::uint8_t>(detail);
      bool pressed = event_type == XCB_INPUT_RAW_KEY_PRESS;
      KeyMessage made = key_messages_.make(key_event_code(keycode, pressed), keycode, pressed, time);
      keyboard_(kHookActionCode, made.message, &made.record);
      return;
    }
    case XCB_INPUT_RAW_BUTTON_PRESS:
    case XCB_INPUT_RAW_BUTTON_RELEASE: {
      if (!mouse_) return;
      auto made = button_message(detail, event_type == XCB_INPUT_RAW_BUTTON_PRESS, time);
      if (made) mouse_(kHookActionCode, made->message, &made->record);
      return;
    }
    default:
      return;
  }
}

}  // namespace platform::x11

namespace platform {

std::unique_ptr<InputHooks> make_x11_input_hooks(std::string display) {
  return std::make_unique<x11::X11InputHooks>(std::move(display));
}

}  // namespace platform
