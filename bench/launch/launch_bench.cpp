// Launch and memory of the real program against a bare webview window of the
// same engine and size, each in a fresh process with its own home and XDG
// folders on $DISPLAY:
//   BM_LaunchUntilSplashMapped / BM_Baseline_BareWindowMapped: from the
//     process start to the MapNotify of its 520 x 760 window;
//   BM_ResidentMemory5sAfterStart / BM_Baseline_BareWindowMemory: resident
//     and proportional set size of the process and all its descendants
//     (the webview's web and network processes) five seconds after start.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// One started process in its own process group, with private folders.
class Launched {
 public:
  explicit Launched(const char* path) {
    char pattern[] = "/tmp/telvanor-launch-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    for (const char* name : {"home", "data", "config", "cache", "runtime"})
      fs::create_directories(root_ / name);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("GTK_USE_PORTAL=0");
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    started_ = Clock::now();
    if (posix_spawn(&pid_, path, &files, &attributes, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~Launched() {
    if (pid_ > 0) {
      std::vector<pid_t> tree = descendants();
      ::kill(-pid_, SIGTERM);
      for (pid_t child : tree) ::kill(child, SIGTERM);
      for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(-pid_, SIGKILL);
      for (pid_t child : tree) ::kill(child, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  bool ok() const { return pid_ > 0; }
  Clock::time_point started() const { return started_; }

  // The process and every process below it.
  std::vector<pid_t> descendants() const {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> tree{pid_};
    for (std::size_t i = 0; i < tree.size(); ++i) {
      auto [first, last] = children.equal_range(tree[i]);
      for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
  }

 private:
  fs::path root_;
  pid_t pid_ = -1;
  Clock::time_point started_;
};

// Waits for a 520 x 760 window to be mapped on the display; the time from the
// process start, or a negative value after 30 s.
double seconds_until_mapped(xcb_connection_t* connection, const Launched& launched) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (event == nullptr) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    auto seen = Clock::now();
    bool splash = false;
    if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
      auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(connection, xcb_get_geometry(connection, map->window), nullptr);
      splash = geometry != nullptr && geometry->width == 520 && geometry->height == 760;
      std::free(geometry);
    }
    std::free(event);
    if (splash) return std::chrono::duration<double>(seen - launched.started()).count();
  }
  return -1;
}

// One connection for the whole run, watching the root window's children.
xcb_connection_t* watching_connection() {
  static xcb_connection_t* connection = [] {
    xcb_connection_t* opened = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(opened)) {
      xcb_disconnect(opened);
      return static_cast<xcb_connection_t*>(nullptr);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(opened)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(opened, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(opened);
    return opened;
  }();
  return connection;
}

void launch_until_mapped(benchmark::State& state, const char* path) {
  xcb_connection_t* connection = watching_connection();
  if (connection == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  // Events of earlier runs are not this launch's.
  while (xcb_generic_event_t* stale = xcb_poll_for_event(connection)) std::free(stale);
  for (auto _ : state) {
    Launched launched(path);
    double seconds = launched.ok() ? seconds_until_mapped(connection, launched) : -1;
    if (seconds < 0) {
      state.SkipWithError("no 520 x 760 window was mapped");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

std::uint64_t kilobytes(pid_t pid, const std::string& field) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

void memory_after_five_seconds(benchmark::State& state, const char* path) {
  double rss = 0;
  double pss = 0;
  double processes = 0;
  for (auto _ : state) {
    Launched launched(path);
    std::this_thread::sleep_until(launched.started() + std::chrono::seconds(5));
    rss = pss = 0;
    auto tree = launched.descendants();
    processes = static_cast<double>(tree.size());
    for (pid_t pid : tree) {
      rss += static_cast<double>(kilobytes(pid, "Rss"));
      pss += static_cast<double>(kilobytes(pid, "Pss"));
    }
    state.SetIterationTime(5);
  }
  state.counters["rss_MiB"] = rss / 1024;
  state.counters["pss_MiB"] = pss / 1024;
  state.counters["processes"] = processes;
}

void BM_LaunchUntilSplashMapped(benchmark::State& state) {
  launch_until_mapped(state, PROGRAM_PATH);
}
void BM_Baseline_BareWindowMapped(benchmark::State& state) {
  launch_until_mapped(state, BARE_WINDOW_PATH);
}
void BM_ResidentMemory5sAfterStart(benchmark::State& state) {
  memory_after_five_seconds(state, PROGRAM_PATH);
}
void BM_Baseline_BareWindowMemory(benchmark::State& state) {
  memory_after_five_seconds(state, BARE_WINDOW_PATH);
}

BENCHMARK(BM_LaunchUntilSplashMapped)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_BareWindowMapped)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentMemory5sAfterStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_BareWindowMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
