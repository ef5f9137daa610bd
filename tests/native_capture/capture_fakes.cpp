/*
 * Implements the test fakes for the three capture ports: a screen library and a window-services
 * object that answer from public vectors a test fills in, and a continuous engine whose controls
 * run a real thread delivering flat frames. Tests set the public fields before handing a fake to
 * the code under test. The engine copies its settings into each control at start, logs every start
 * attempt, and shares a Record with each control so a test can later read how often quit, join and
 * detach were called and whether the thread ended. count_listening_sockets matches this process's
 * socket descriptors against the kernel's TCP table to tell whether frame servers still listen.
 */
#include "capture_fakes.hpp"

#include <dirent.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace capture_test {
namespace {

using platform::CaptureResult;
using platform::Image;
using platform::MonitorHandle;
using platform::WindowHandle;

// Builds a 4-bytes-per-pixel image with every byte 128; the size is computed in std::size_t so
// width times height times 4 cannot wrap in 32 bits.
Image grey(std::uint32_t width, std::uint32_t height) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.assign(std::size_t{width} * height * 4, 128);
  return image;
}

// Monitor handles are this base plus the monitor's index, so the first of two monitors is 100 and
// the second 101; the handle 100 is reported as primary.
constexpr std::uint64_t kMonitorBase = 100;

// A frame that owns its pixel bytes, all set to one shade; the span from packed_buffer points into
// the frame and is valid only while the frame lives.
class FakeFrame final : public platform::CaptureFrame {
 public:
  FakeFrame(std::uint32_t width, std::uint32_t height, std::uint8_t shade)
      : width_(width), height_(height), pixels_(std::size_t{width} * height * 4, shade) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  platform::PixelFormat pixel_format() const override { return platform::PixelFormat::kBgra; }
  std::expected<std::span<const std::uint8_t>, std::string> packed_buffer() override {
    return std::span(pixels_);
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> pixels_;
};

class FakeControl final : public platform::ContinuousCaptureControl {
 public:
  // Every setting is copied out of the engine here, so changing the engine's fields after start
  // does not affect a control already handed out.
  FakeControl(FakeContinuousEngine& engine, std::shared_ptr<FakeContinuousEngine::Record> record,
              platform::CaptureFrameCallback on_frame)
      : record_(std::move(record)),
        not_ready_left_(engine.not_ready_answers),
        quit_failure_(engine.quit_failure),
        end_on_halt_(engine.end_on_halt) {
    std::uint32_t width = engine.frame_width;
    std::uint32_t height = engine.frame_height;
    bool deliver = engine.deliver_frames;
    // The thread reads halt_, quit_ and end_on_halt_ through this, which is why the destructor and
    // detach join it before the members go away.
    thread_ = std::thread([this, width, height, deliver, on_frame = std::move(on_frame)] {
      std::uint8_t shade = 0;
      // Bounded: a forgotten capture ends by itself after a minute.
      for (int i = 0; i < 12'000; ++i) {
        // A quit request always stops the loop; a halt stops it only when end_on_halt is set, and
        // otherwise only pauses frame delivery.
        if (quit_.load() || (end_on_halt_ && halt_->load())) break;
        if (deliver && !halt_->load()) {
          // The shade goes up by one per frame and wraps after 255, so consecutive frames differ
          // in content.
          FakeFrame frame(width, height, shade++);
          // The callback returning false ends the capture just as a quit does.
          if (!on_frame(frame)) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Set on every way out of the loop, including the 12,000-round limit, and read by
      // finished().
      record_->thread_ended.store(true);
    });
  }
  // Joins only if neither join() nor detach() already did; setting quit_ first keeps the wait
  // short.
  ~FakeControl() override {
    if (thread_.joinable()) {
      quit_.store(true);
      thread_.join();
    }
  }

  std::shared_ptr<std::atomic<bool>> halt_flag() override { return halt_; }

  // With not_ready_answers at 2, the first two calls return kNotReady and the third goes on; once
  // a quit_failure is set, every later call returns it and the thread keeps running.
  std::expected<void, platform::QuitRequestFailure> request_quit() override {
    ++record_->quit_requests;
    if (not_ready_left_ > 0) {
      --not_ready_left_;
      return std::unexpected(platform::QuitRequestFailure::kNotReady);
    }
    if (quit_failure_) return std::unexpected(*quit_failure_);
    quit_.store(true);
    return {};
  }

  bool finished() const override { return record_->thread_ended.load(); }

  // Waits without a timeout until the loop ends, at the latest after its 12,000 rounds; calling it
  // again after that returns at once.
  std::expected<void, std::string> join() override {
    ++record_->joins;
    if (thread_.joinable()) thread_.join();
    return {};
  }

  void detach() override {
    ++record_->detaches;
    // The fake's thread must not outlive the test: it is told to end and
    // waited for here, but counted as let go.
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<FakeContinuousEngine::Record> record_;
  std::shared_ptr<std::atomic<bool>> halt_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> quit_{false};
  int not_ready_left_;
  std::optional<platform::QuitRequestFailure> quit_failure_;
  bool end_on_halt_;
  std::thread thread_;
};

}  // namespace

// An empty monitors vector gives an empty, successful list.
CaptureResult<std::vector<MonitorHandle>> FakeScreenCapture::list_monitors() {
  std::vector<MonitorHandle> handles;
  for (std::size_t i = 0; i < monitors.size(); ++i) handles.push_back(MonitorHandle{kMonitorBase + i});
  return handles;
}

CaptureResult<std::uint32_t> FakeScreenCapture::monitor_width(MonitorHandle monitor) {
  // at() throws std::out_of_range for a handle not made by list_monitors.
  return monitors.at(monitor.value - kMonitorBase).first;
}

CaptureResult<std::uint32_t> FakeScreenCapture::monitor_height(MonitorHandle monitor) {
  return monitors.at(monitor.value - kMonitorBase).second;
}

CaptureResult<std::optional<std::string>> FakeScreenCapture::monitor_name(MonitorHandle) {
  return std::optional<std::string>();
}

CaptureResult<bool> FakeScreenCapture::monitor_is_primary(MonitorHandle monitor) {
  return monitor.value == kMonitorBase;
}

CaptureResult<Image> FakeScreenCapture::monitor_screenshot(MonitorHandle monitor) {
  auto [width, height] = monitors.at(monitor.value - kMonitorBase);
  return grey(width, height);
}

CaptureResult<std::vector<WindowHandle>> FakeScreenCapture::list_windows() {
  // fail_windows makes the whole enumeration fail, so a test can check the caller's error path.
  if (fail_windows) return std::unexpected(std::string("pas de fenêtres"));
  std::vector<WindowHandle> handles;
  for (const auto& window : windows) handles.push_back(WindowHandle{window.handle});
  return handles;
}

// Linear search that returns the first window with the handle, or null when no window has it.
const FakeScreenCapture::Window* FakeScreenCapture::find(WindowHandle window) const {
  for (const auto& entry : windows) {
    if (entry.handle == window.value) return &entry;
  }
  return nullptr;
}

CaptureResult<std::string> FakeScreenCapture::window_title(WindowHandle window) {
  const Window* entry = find(window);
  // A window that exists but has no title fails the same way as an unknown one.
  if (entry == nullptr || !entry->title) return std::unexpected(std::string("titre illisible"));
  return *entry->title;
}

CaptureResult<std::string> FakeScreenCapture::window_app_name(WindowHandle) {
  return std::string("Appli");
}

CaptureResult<std::uint32_t> FakeScreenCapture::window_width(WindowHandle window) {
  const Window* entry = find(window);
  if (entry == nullptr) return std::unexpected(std::string("fenêtre disparue"));
  return entry->width;
}

CaptureResult<std::uint32_t> FakeScreenCapture::window_height(WindowHandle window) {
  const Window* entry = find(window);
  if (entry == nullptr) return std::unexpected(std::string("fenêtre disparue"));
  return entry->height;
}

CaptureResult<Image> FakeScreenCapture::window_screenshot(WindowHandle window) {
  const Window* entry = find(window);
  if (entry == nullptr) return std::unexpected(std::string("fenêtre disparue"));
  return grey(entry->width, entry->height);
}

std::expected<std::vector<WindowHandle>, std::string> FakeWindowServices::list_windows() {
  if (fail_windows) return std::unexpected(std::string("énumération impossible"));
  std::vector<WindowHandle> handles;
  for (const auto& window : windows) handles.push_back(WindowHandle{window.handle});
  return handles;
}

// An unknown handle gets default-constructed facts rather than an error.
platform::WindowFacts FakeWindowServices::window_facts(WindowHandle window) {
  for (const auto& entry : windows) {
    if (entry.handle == window.value) return entry.facts;
  }
  return {};
}

std::expected<std::string, std::string> FakeWindowServices::window_title(WindowHandle window) {
  for (const auto& entry : windows) {
    // An entry with the right handle but no title is skipped, so the search continues through the
    // rest of the windows.
    if (entry.handle == window.value && entry.title) return *entry.title;
  }
  return std::unexpected(std::string("titre illisible"));
}

std::optional<WindowHandle> FakeWindowServices::find_window_by_title(std::string_view title) {
  for (const auto& entry : windows) {
    // Exact match only; the first window with that title wins, so duplicate titles always resolve
    // to the earlier entry.
    if (entry.title && *entry.title == title) return WindowHandle{entry.handle};
  }
  return std::nullopt;
}

std::expected<std::vector<MonitorHandle>, std::string> FakeWindowServices::list_monitors() {
  if (fail_monitors) return std::unexpected(std::string("moniteurs illisibles"));
  std::vector<MonitorHandle> handles;
  for (auto monitor : monitors) handles.push_back(MonitorHandle{monitor});
  return handles;
}

std::vector<FakeContinuousEngine::Start> FakeContinuousEngine::starts() {
  std::lock_guard hold(mutex_);
  return starts_;
}

std::shared_ptr<FakeContinuousEngine::Record> FakeContinuousEngine::last_record() {
  std::lock_guard hold(mutex_);
  return last_;
}

std::expected<std::unique_ptr<platform::ContinuousCaptureControl>, std::string> FakeContinuousEngine::start(
    const platform::CaptureTarget& target, const platform::ContinuousCaptureSettings& settings,
    platform::CaptureFrameCallback on_frame) {
  // The mutex also covers building the control, so the control's thread is already running before
  // start returns.
  std::lock_guard hold(mutex_);
  // Recorded before the failure check, so a failed start still shows up in starts().
  starts_.push_back({target, settings});
  if (fail_with) return std::unexpected(*fail_with);
  // A fresh Record for each successful start; the control holds it too, so its counts stay
  // readable after the control is destroyed.
  last_ = std::make_shared<Record>();
  return std::make_unique<FakeControl>(*this, last_, std::move(on_frame));
}

// Returns -1 when the descriptor directory cannot be opened, otherwise the number of this
// process's TCP sockets in the listen state.
int count_listening_sockets() {
  std::set<std::string> inodes;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent* entry = ::readdir(fds)) {
    char target[128] = {};
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not write a terminating zero and returns -1 on failure; the length check turns
    // a failure into an empty view.
    ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    std::string_view link(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    // A link such as "socket:[12345]" has 14 characters; substr(8, 5) keeps just "12345", the
    // inode.
    if (link.starts_with("socket:[") && link.ends_with("]")) inodes.emplace(link.substr(8, link.size() - 9));
  }
  ::closedir(fds);
  int count = 0;
  // This table is for IPv4 and lists every socket of the network namespace, not just this
  // process's, hence the filter on our own inodes.
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // The fourth field is the state in hex, 0A being TCP LISTEN; the tenth is the inode.
    if (state == "0A" && inodes.contains(inode)) ++count;
  }
  return count;
}

}  // namespace capture_test
