#pragma once
// A private Xvfb server for one test, whose layout and monitors are its own,
// on the first free display of a range ($TELVANOR_TEST_XVFB_DISPLAYS,
// "first-last"; 160-169 by default); and an xcb client of it that injects
// input with XTest and holds the focus and a keyboard grab like a full-screen
// game would.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace telvanor::testing {

inline int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivateXvfb {
 public:
  // `from_top`: takes the last free display of the range, for a test that
  // stops its server and starts it again, so that the others, which take the
  // first free one, do not take its display meanwhile.
  // `extra`: more arguments for the server (for instance "-extension" and the
  // name of an extension that it then lacks).
  explicit PrivateXvfb(bool from_top = false, std::vector<std::string> extra = {})
      : extra_(std::move(extra)) {
    int first = 160, last = 169;
    if (const char* range = std::getenv("TELVANOR_TEST_XVFB_DISPLAYS")) {
      std::sscanf(range, "%d-%d", &first, &last);
    }
    for (int i = 0; i <= last - first && name_.empty(); ++i) {
      int number = from_top ? last - i : first + i;
      std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
      if (access(lock.c_str(), F_OK) == 0) continue;
      if (start(":" + std::to_string(number))) name_ = ":" + std::to_string(number);
    }
  }
  ~PrivateXvfb() { stop(); }

  // Ends the server; `restart` brings it back on the same display.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool restart() {
    stop();
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (start(name_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  bool set_layout(const std::string& layout, const std::string& variant = {}) {
    std::vector<std::string> args = {"setxkbmap", "-display", name_, "-layout", layout};
    if (!variant.empty()) args.insert(args.end(), {"-variant", variant});
    return run_program(args) == 0;
  }

 private:
  // Starts a server on `display`; true once it says it is ready. A server
  // that finds the display taken ends without a word.
  bool start(const std::string& display) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = {"Xvfb",      display, "-screen",  "0",          "1024x768x24",
                                     "-nolisten", "tcp",   "-noreset", "-displayfd", "3"};
    args.insert(args.end(), extra_.begin(), extra_.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
      close(ready[0]);
      return false;
    }
    // The server writes its display number once it accepts clients; the pipe
    // ends without it when the server ends.
    std::string said;
    char buffer[16];
    ssize_t got = 0;
    while (said.find('\n') == std::string::npos && (got = read(ready[0], buffer, sizeof buffer)) > 0) {
      said.append(buffer, static_cast<std::size_t>(got));
    }
    close(ready[0]);
    if (said.find('\n') == std::string::npos) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return false;
    }
    pid_ = pid;
    return true;
  }

  std::vector<std::string> extra_;
  pid_t pid_ = -1;
  std::string name_;
};

// Another program on the display: a window with the input focus and a
// keyboard and pointer grab, and XTest input that goes to it.
class GrabbingClient {
 public:
  explicit GrabbingClient(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 1024, 768, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(connection_, window_);
    sync();
    for (int attempt = 0; attempt < 200 && !grabbed_; ++attempt) {
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
      auto* keyboard = xcb_grab_keyboard_reply(connection_,
                                               xcb_grab_keyboard(connection_, 1, window_, XCB_CURRENT_TIME,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                               nullptr);
      auto* pointer = xcb_grab_pointer_reply(
          connection_,
          xcb_grab_pointer(connection_, 1, window_,
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
                           XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
          nullptr);
      grabbed_ = keyboard != nullptr && keyboard->status == XCB_GRAB_STATUS_SUCCESS && pointer != nullptr &&
                 pointer->status == XCB_GRAB_STATUS_SUCCESS;
      std::free(keyboard);
      std::free(pointer);
      if (!grabbed_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~GrabbingClient() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }
  GrabbingClient(const GrabbingClient&) = delete;
  GrabbingClient& operator=(const GrabbingClient&) = delete;

  bool grabbed() const { return grabbed_; }

  bool focused() {
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    bool ours = reply != nullptr && reply->focus == window_;
    std::free(reply);
    return ours;
  }

  void key(std::uint8_t keycode, bool press) { fake(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode); }
  void tap(std::uint8_t keycode) {
    key(keycode, true);
    key(keycode, false);
  }
  void button(std::uint8_t button, bool press) {
    fake(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
  }
  void click(std::uint8_t number) {
    button(number, true);
    button(number, false);
  }
  void move_pointer(std::int16_t x, std::int16_t y) {
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, x, y, 0);
    sync();
  }

  // The key codes (presses) and buttons (presses) that reached the window so far.
  void collect(std::vector<std::uint8_t>& keys, std::vector<std::uint8_t>& buttons) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_KEY_PRESS) keys.push_back(reinterpret_cast<xcb_key_press_event_t*>(event)->detail);
      if (type == XCB_BUTTON_PRESS)
        buttons.push_back(reinterpret_cast<xcb_button_press_event_t*>(event)->detail);
      std::free(event);
    }
  }

  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  void fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  bool grabbed_ = false;
};

}  // namespace telvanor::testing
