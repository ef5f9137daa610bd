// Launch and memory of the real program against a bare window of the same
// webview engine that shows what the program shows (a 520 x 760 window at
// once, then a 1600 x 950 one in its place; bare_webview_window*.cpp), each
// in a fresh process with its own home and XDG folders on $DISPLAY.
//
// The launches alternate one by one in pairs, program and bare window, the
// order swapped from one pair to the next, so that a change in the machine's
// load reaches both sides of a pair alike. Each launch gives
//   - the time from the process start to the MapNotify of its 520 x 760 window;
//   - five seconds after its start, the resident set (Rss) and the anonymous
//     memory of the process and all its descendants (the webview's web,
//     network and GPU processes), and their proportional set (Pss), which is
//     reported only: it moves with whatever else on the machine maps the same
//     libraries.
// The counters are the medians over pairs of each side's figure and the
// median of the per-pair ratios (program / bare window), which is what to
// compare against a goal.
//
//   launch_bench [--pairs=N] [Google Benchmark flags]     (N >= 12, default 12)
// Per-pair figures go to standard error.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMinimumPairs = 12;
int pairs = kMinimumPairs;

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
      // The next launch should not share the machine with this one's end.
      for (int i = 0; i < 100 && std::any_of(tree.begin(), tree.end(), alive); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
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
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }

  fs::path root_;
  pid_t pid_ = -1;
  Clock::time_point started_;
};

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

// Waits for a 520 x 760 window to be mapped on the display; the time from the
// process start, or nothing after 30 s.
std::optional<double> milliseconds_until_mapped(xcb_connection_t* connection, const Launched& launched) {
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
    if (splash) return std::chrono::duration<double, std::milli>(seen - launched.started()).count();
  }
  return std::nullopt;
}

// Kilobyte fields of /proc/<pid>/smaps_rollup.
std::map<std::string, double> rollup(pid_t pid) {
  std::map<std::string, double> fields;
  std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(file, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.find(" kB") == std::string::npos) continue;
    fields[line.substr(0, colon)] = std::strtod(line.c_str() + colon + 1, nullptr);
  }
  return fields;
}

std::size_t thread_count(pid_t pid) {
  std::error_code failed;
  auto tasks = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed);
  if (failed) return 0;
  return static_cast<std::size_t>(std::distance(tasks, fs::directory_iterator()));
}

struct Figures {
  double launch_ms = 0;
  double rss_mib = 0;
  double anonymous_mib = 0;
  double pss_mib = 0;
  double processes = 0;
  double threads = 0;  // of the process itself
};

std::optional<Figures> launch_once(xcb_connection_t* connection, const char* path) {
  // Events of earlier launches are not this launch's.
  while (xcb_generic_event_t* stale = xcb_poll_for_event(connection)) std::free(stale);
  Launched launched(path);
  if (!launched.ok()) return std::nullopt;
  auto mapped = milliseconds_until_mapped(connection, launched);
  if (!mapped) return std::nullopt;
  std::this_thread::sleep_until(launched.started() + std::chrono::seconds(5));
  Figures figures;
  figures.launch_ms = *mapped;
  auto tree = launched.descendants();
  figures.processes = static_cast<double>(tree.size());
  figures.threads = static_cast<double>(thread_count(launched.pid()));
  for (pid_t pid : tree) {
    auto fields = rollup(pid);
    figures.rss_mib += fields["Rss"] / 1024;
    figures.anonymous_mib += fields["Anonymous"] / 1024;
    figures.pss_mib += fields["Pss"] / 1024;
  }
  return figures;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void BM_LaunchPairedWithBareWindow(benchmark::State& state) {
  xcb_connection_t* connection = watching_connection();
  if (connection == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  std::vector<Figures> program;
  std::vector<Figures> bare;
  int pair = 0;
  for (auto _ : state) {
    const bool program_first = pair % 2 == 0;
    std::optional<Figures> first = launch_once(connection, program_first ? PROGRAM_PATH : BARE_WINDOW_PATH);
    std::optional<Figures> second = launch_once(connection, program_first ? BARE_WINDOW_PATH : PROGRAM_PATH);
    if (!first || !second) {
      state.SkipWithError("no 520 x 760 window was mapped");
      return;
    }
    const Figures& ours = program_first ? *first : *second;
    const Figures& theirs = program_first ? *second : *first;
    std::fprintf(
        stderr,
        "pair %2d (%s first): launch %6.0f / %6.0f ms, rss %6.1f / %6.1f MiB, anonymous %6.1f / %6.1f "
        "MiB, pss %6.1f / %6.1f MiB, threads %2.0f / %2.0f\n",
        pair + 1, program_first ? "program" : "bare", ours.launch_ms, theirs.launch_ms, ours.rss_mib,
        theirs.rss_mib, ours.anonymous_mib, theirs.anonymous_mib, ours.pss_mib, theirs.pss_mib, ours.threads,
        theirs.threads);
    program.push_back(ours);
    bare.push_back(theirs);
    state.SetIterationTime(ours.launch_ms / 1000);
    ++pair;
  }
  auto report = [&](const char* name, double Figures::*field, bool ranked) {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < program.size(); ++i) {
      ours.push_back(program[i].*field);
      theirs.push_back(bare[i].*field);
      if (bare[i].*field > 0) ratios.push_back(program[i].*field / (bare[i].*field));
    }
    const std::string key = name;
    state.counters[key] = median(ours);
    state.counters["bare_" + key] = median(theirs);
    if (ranked) state.counters[key + "_ratio"] = median(ratios);
  };
  report("launch_ms", &Figures::launch_ms, true);
  report("rss_MiB", &Figures::rss_mib, true);
  report("anon_MiB", &Figures::anonymous_mib, true);
  report("pss_MiB", &Figures::pss_mib, false);
  report("processes", &Figures::processes, false);
  report("threads", &Figures::threads, false);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    constexpr const char* kPairs = "--pairs=";
    if (std::strncmp(argv[i], kPairs, std::strlen(kPairs)) == 0) {
      pairs = std::max(kMinimumPairs, std::atoi(argv[i] + std::strlen(kPairs)));
      continue;
    }
    rest.push_back(argv[i]);
  }
  benchmark::RegisterBenchmark("BM_LaunchPairedWithBareWindow", BM_LaunchPairedWithBareWindow)
      ->Iterations(pairs)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
