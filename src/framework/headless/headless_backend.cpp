/*
 * A backend with no windowing system, for running the framework without a display. HeadlessWindow
 * keeps its state in memory and records each of its operations as text in a HeadlessLog shared
 * with the backend. A failure text, shared the same way, lets the backend make window operations
 * fail. The loop is a mutex-guarded task queue woken by a condition variable: run serves it until
 * quit, while pump and pump_until drain it on the caller's thread. Monitors and the cursor
 * position are fixed values.
 */
#include "framework/headless/headless_backend.hpp"

namespace fw {

// Every HeadlessLog member takes the mutex, so windows and tasks on other threads can log while
// tests read.
void HeadlessLog::add_operation(std::string entry) {
  std::lock_guard<std::mutex> hold(mutex_);
  operations_.push_back(std::move(entry));
}

void HeadlessLog::add_event(RecordedEvent event) {
  std::lock_guard<std::mutex> hold(mutex_);
  events_.push_back(std::move(event));
}

// Returns a copy, which the caller can read after the lock is released.
std::vector<std::string> HeadlessLog::operations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return operations_;
}

std::vector<RecordedEvent> HeadlessLog::events() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return events_;
}

// Returns the payloads of the events that have both this window label and this event name, in the
// order they were delivered.
std::vector<std::string> HeadlessLog::payloads(const std::string& window, const std::string& event) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<std::string> found;
  for (const auto& recorded : events_) {
    if (recorded.window == window && recorded.event == event) found.push_back(recorded.payload_json);
  }
  return found;
}

void HeadlessLog::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  operations_.clear();
  events_.clear();
}

class HeadlessWindow final : public NativeWindow {
 public:
  // Shares the backend's log and failure text, so fail_operations also affects windows made before
  // it was called.
  HeadlessWindow(HeadlessBackend& backend, WindowConfig config)
      : backend_(&backend), config_(std::move(config)), log_(backend.log_), failure_(backend.failure_) {
    state_.visible = config_.visible;
  }

  const std::string& label() const override { return config_.label; }

  OpResult<> center() override { return record("center"); }
  OpResult<> show() override {
    return record("show", [&] { state_.visible = true; });
  }
  OpResult<> hide() override {
    return record("hide", [&] { state_.visible = false; });
  }
  OpResult<> set_focus() override {
    return record("set_focus", [&] { state_.focused = true; });
  }
  OpResult<> minimize() override {
    return record("minimize", [&] { state_.minimized = true; });
  }
  OpResult<> unminimize() override {
    return record("unminimize", [&] { state_.minimized = false; });
  }
  OpResult<> toggle_maximize() override {
    return record("toggle_maximize", [&] { state_.maximized = !state_.maximized; });
  }
  OpResult<> destroy() override {
    // The host hears of the destruction only when the operation succeeded.
    auto done = record("destroy");
    if (!done) return done;
    if (backend_->host_ != nullptr) backend_->host_->on_window_destroyed(config_.label);
    return {};
  }
  OpResult<> start_dragging() override { return record("start_dragging"); }
  OpResult<> set_skip_taskbar(bool skip) override {
    return record("set_skip_taskbar", [&] { state_.skip_taskbar = skip; });
  }

  // Queries never consult the failure text; they read the state that record's effects have set.
  OpResult<bool> is_visible() override { return state_.visible; }
  OpResult<bool> is_minimized() override { return state_.minimized; }
  OpResult<bool> is_maximized() override { return state_.maximized; }
  OpResult<bool> is_focused() override { return state_.focused; }
  OpResult<bool> is_decorated() override { return config_.decorations; }
  OpResult<bool> is_resizable() override { return config_.resizable; }
  OpResult<bool> is_fullscreen() override { return false; }
  OpResult<bool> is_always_on_top() override { return false; }
  OpResult<bool> is_enabled() override { return true; }
  OpResult<std::string> title() override { return config_.title; }
  OpResult<std::string> theme() override { return std::string("light"); }
  OpResult<double> scale_factor() override { return 1.0; }
  OpResult<PhysicalSize> inner_size() override {
    return PhysicalSize{static_cast<std::uint32_t>(config_.width),
                        static_cast<std::uint32_t>(config_.height)};
  }
  OpResult<PhysicalSize> outer_size() override { return inner_size(); }
  OpResult<PhysicalPosition> inner_position() override { return PhysicalPosition{}; }
  OpResult<PhysicalPosition> outer_position() override { return PhysicalPosition{}; }
  OpResult<std::optional<MonitorInfo>> current_monitor() override { return backend_->primary_monitor(); }

  void deliver_event(const std::string& event, const std::string& payload_json) override {
    log_->add_event(RecordedEvent{config_.label, event, payload_json});
  }
  void eval_script(const std::string& script) override {
    log_->add_operation(config_.label + ":eval:" + script);
  }

  const HeadlessWindowState& state() const { return state_; }

 private:
  // Logs "label:operation" even when failing, then applies effect only when no failure is set. For
  // label "main", hide logs "main:hide".
  OpResult<> record(const char* operation, const std::function<void()>& effect = {}) {
    log_->add_operation(config_.label + ":" + operation);
    if (!failure_->empty()) return std::unexpected(*failure_);
    if (effect) effect();
    return {};
  }

  // A raw pointer, so the backend must outlive any window that calls destroy or current_monitor.
  HeadlessBackend* backend_;
  WindowConfig config_;
  std::shared_ptr<HeadlessLog> log_;
  std::shared_ptr<std::string> failure_;
  HeadlessWindowState state_;
};

HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {}

HeadlessBackend::~HeadlessBackend() = default;

// host_ is set before the lock is taken, and main_thread_ becomes the calling thread.
OpResult<> HeadlessBackend::initialize(BackendHost& host) {
  host_ = &host;
  std::lock_guard<std::mutex> hold(mutex_);
  main_thread_ = std::this_thread::get_id();
  return {};
}

OpResult<std::shared_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowConfig& config) {
  // Logged as "label:create" before the window exists.
  log_->add_operation(config.label + ":create");
  return std::shared_ptr<NativeWindow>(std::make_shared<HeadlessWindow>(*this, config));
}

int HeadlessBackend::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  for (;;) {
    // Sleeps until a task is posted or quit is called.
    wake_.wait(lock, [&] { return quitting_ || !tasks_.empty(); });
    // Leaves only once the queue is empty: after post(A), quit(3), post(B), run runs A and B and
    // then returns 3.
    if (tasks_.empty() && quitting_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is released while a task runs, so the task can post, quit or log without deadlock.
    lock.unlock();
    task();
    lock.lock();
  }
  // Reset so that run can be called again later.
  quitting_ = false;
  return exit_code_;
}

void HeadlessBackend::quit(int exit_code) {
  std::lock_guard<std::mutex> hold(mutex_);
  exit_code_ = exit_code;
  quitting_ = true;
  wake_.notify_all();
}

void HeadlessBackend::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_all();
}

// Compares with the thread that last ran the constructor, initialize, run or pump_until.
bool HeadlessBackend::on_main_thread() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

void HeadlessBackend::pump() {
  // A zero timeout drains the queue once and returns, since done is true at once.
  pump_until([] { return true; }, std::chrono::milliseconds(0));
}

bool HeadlessBackend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  for (;;) {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    lock.unlock();
    // done runs without the lock, so it may post or read backend state.
    bool finished = done();
    lock.lock();
    if (finished) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Waits at most 5 ms, or less near the deadline, and wakes early on post or quit, then drains
    // again. With a 12 ms timeout, the checks fall near 0, 5, 10 and 12 ms.
    wake_.wait_until(lock,
                     std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  }
}

void HeadlessBackend::request_close(const std::string& label) {
  log_->add_operation(label + ":close_requested");
  // Logged as "label:close_requested", then passed to the host if initialize has set one.
  if (host_ != nullptr) host_->on_close_requested(label);
}

void HeadlessBackend::replace_page(const std::string& label) {
  // Passed to the host without a log entry.
  if (host_ != nullptr) host_->on_page_replaced(label);
}

// A non-empty text makes every recorded window operation fail with that text; an empty text lets
// them succeed again.
void HeadlessBackend::fail_operations(std::string text) {
  *failure_ = std::move(text);
}

OpResult<std::vector<MonitorInfo>> HeadlessBackend::monitors() {
  // A single fixed 1920x1080 monitor at the origin with scale 1, the same one primary_monitor
  // returns.
  return std::vector<MonitorInfo>{MonitorInfo{"HEADLESS-1", {1920, 1080}, {0, 0}, 1.0}};
}

OpResult<std::optional<MonitorInfo>> HeadlessBackend::primary_monitor() {
  return std::optional<MonitorInfo>(MonitorInfo{"HEADLESS-1", {1920, 1080}, {0, 0}, 1.0});
}

OpResult<PhysicalPosition> HeadlessBackend::cursor_position() {
  // The cursor always reads as the origin.
  return PhysicalPosition{};
}

}  // namespace fw
