#pragma once
// A backend without a display: windows are records, operations and delivered
// events are logged, and the main thread is whichever thread runs `run` or
// `pump`. Used by tests of everything above the framework.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.hpp"

namespace fw {

struct RecordedEvent {
  std::string window;
  std::string event;
  std::string payload_json;
};

// Shared log of what the headless windows were asked to do.
class HeadlessLog {
 public:
  void add_operation(std::string entry);
  void add_event(RecordedEvent event);
  std::vector<std::string> operations() const;
  std::vector<RecordedEvent> events() const;
  // Events of one name delivered to one window.
  std::vector<std::string> payloads(const std::string& window, const std::string& event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;  // "label:operation"
  std::vector<RecordedEvent> events_;
};

struct HeadlessWindowState {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool skip_taskbar = false;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  OpResult<> initialize(BackendHost& host) override;
  OpResult<std::shared_ptr<NativeWindow>> create_window(const WindowConfig& config) override;
  int run() override;
  void quit(int exit_code) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  OpResult<std::vector<MonitorInfo>> monitors() override;
  OpResult<std::optional<MonitorInfo>> primary_monitor() override;
  OpResult<PhysicalPosition> cursor_position() override;

  // Runs queued tasks on the calling thread (which becomes the main thread)
  // until `done` holds or `timeout` passes; returns whether `done` held.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs the tasks queued so far.
  void pump();

  std::shared_ptr<HeadlessLog> log() const { return log_; }
  BackendHost* host() const { return host_; }
  // What a window manager's close button does: a close request for `label`
  // (main thread).
  void request_close(const std::string& label);
  // The window's webview loads a new document (main thread).
  void replace_page(const std::string& label);
  // Makes every later window operation fail with `text` (empty: succeed again).
  void fail_operations(std::string text);

 private:
  friend class HeadlessWindow;
  BackendHost* host_ = nullptr;
  std::shared_ptr<HeadlessLog> log_ = std::make_shared<HeadlessLog>();
  std::shared_ptr<std::string> failure_ = std::make_shared<std::string>();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id main_thread_;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace fw
