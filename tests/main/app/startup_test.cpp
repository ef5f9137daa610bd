/*
 * Checks startup end to end over a headless backend: build() runs make_builder with a registry
 * tool that always fails and a clock that never wakes, then checks the window operations, the
 * deep-link event and the pending link. Each build owns a fresh backend, recorded in backends_,
 * and build() returns only once every splash thread started so far is asleep. A second build in
 * the same test and runtime directory hands its launch to the first application instead of running
 * on its own. The last two tests drive the single-instance socket directly, with a stale file on
 * the path and with a listener that never accepts.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <condition_variable>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/single_instance/single_instance.hpp"
#include "main/app/startup.hpp"
#include "main/deep_links/deep_link.hpp"
#include "shell_fixture.hpp"

namespace telvanor {
namespace {

using namespace std::chrono_literals;

// Every run reports exit code 1 and is counted. The first test expects the failure to be written
// to stderr while startup still succeeds.
class FailingTool final : public platform::RegistryTool {
 public:
  int runs = 0;
  std::expected<int, std::string> run(const std::vector<std::string>&) override {
    ++runs;
    return 1;
  }
};

// The splash thread of these applications never wakes: it would outlive the
// application of its test. Never destroyed, since its sleepers never return.
class FrozenClock final : public base::Clock {
 public:
  // Time never advances, so nothing timed by this clock ever expires.
  TimePoint now() override { return {}; }
  // The sleeper is counted and announced before it blocks; the always-false predicate sends
  // spurious wakeups straight back to waiting.
  void sleep_for(Duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    asleep_.notify_all();
    never_.wait(lock, [] { return false; });
  }
  // Waits until `count` threads sleep here: past that they touch nothing.
  bool wait_for_sleepers(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The ten-second bound turns a splash thread that never reaches its sleep into a failed
    // expectation instead of a hung test.
    return asleep_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ >= count; });
  }
  std::int64_t unix_millis() override { return 0; }

 private:
  std::mutex mutex_;
  std::condition_variable never_;
  std::condition_variable asleep_;
  int sleepers_ = 0;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test binaries from sharing a runtime directory.
    runtime_ = std::filesystem::temp_directory_path() / ("telvanor-rt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime_);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(runtime_); }

  std::unique_ptr<fw::App> build(std::vector<std::string> args, bool* handed_over = nullptr) {
    StartupInputs inputs;
    inputs.args = args;
    inputs.launch_link = deep_link_from_args(args);
    inputs.registry = &tool_;
    inputs.executable_path = std::string("/opt/telvanor/telvanor");
    inputs.clock = &clock_;
    // The pointer is captured by value, so a null pointer simply discards the notice.
    inputs.on_handed_over = [handed_over] {
      if (handed_over != nullptr) *handed_over = true;
    };
    auto backend = std::make_unique<fw::HeadlessBackend>();
    // A raw pointer is kept because ownership moves into the application, yet the tests read the
    // backend's log afterwards.
    backends_.push_back(backend.get());
    auto app = make_builder(std::move(inputs)).build(testing::test_context(), std::move(backend));
    EXPECT_TRUE(app) << (app ? "" : app.error());
    // The splash thread is parked once it sleeps: it never touches the application again.
    EXPECT_TRUE(clock_.wait_for_sleepers(static_cast<int>(backends_.size())));
    return app ? std::move(*app) : nullptr;
  }

  std::filesystem::path runtime_;
  FailingTool tool_;
  // The clock is a reference to a heap object that is never deleted, for the reason given above
  // its class.
  FrozenClock& clock_ = *new FrozenClock;
  std::vector<fw::HeadlessBackend*> backends_;
};

TEST_F(Startup, SetupShowsTheSplashAndKeepsTheLaunchLink) {
  ::testing::internal::CaptureStderr();
  // The spaces and quotes around the argument are expected to be stripped, leaving the bare link
  // both in the event and in the pending state.
  auto app = build({"/opt/telvanor/telvanor", "  \"telvanor://invite/abc\"  "});
  std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(app);
  EXPECT_EQ(
      errors,
      "[deep-link] Impossible d’enregistrer le protocole telvanor:// : reg.exe a quitté avec le code 1\n");
  EXPECT_EQ(tool_.runs, 1);
  auto ops = backends_[0]->log()->operations();
  std::vector<std::string> expected = {"splashscreen:create", "main:create",       "main:center",
                                       "splashscreen:center", "splashscreen:show", "splashscreen:set_focus"};
  ASSERT_GE(ops.size(), expected.size());
  // Only the leading operations are compared, since others may follow the splash focus.
  EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + expected.size()), expected);
  EXPECT_EQ(backends_[0]->log()->payloads("main", kDeepLinkEvent),
            std::vector<std::string>{R"({"url":"telvanor://invite/abc"})"});
  EXPECT_EQ(consume_pending_deep_link(*app->state<PendingDeepLink>()).value(), "telvanor://invite/abc");
}

TEST_F(Startup, WithoutALinkNothingIsAnnounced) {
  ::testing::internal::CaptureStderr();
  auto app = build({"/opt/telvanor/telvanor"});
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(backends_[0]->log()->events().empty());
  EXPECT_EQ(consume_pending_deep_link(*app->state<PendingDeepLink>()).value(), std::nullopt);
}

TEST_F(Startup, ASecondLaunchRaisesMainAndDeliversItsLink) {
  ::testing::internal::CaptureStderr();
  auto first = build({"/opt/telvanor/telvanor", "telvanor://invite/old"});
  bool handed_over = false;
  auto second = build({"/opt/telvanor/telvanor", "\"telvanor://invite/new\""}, &handed_over);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(handed_over);
  fw::HeadlessBackend& running = *backends_[0];
  ASSERT_TRUE(
      running.pump_until([&] { return running.log()->payloads("main", kDeepLinkEvent).size() == 2; }, 5s));
  auto ops = running.log()->operations();
  auto unminimize = std::find(ops.begin(), ops.end(), "main:unminimize");
  ASSERT_NE(unminimize, ops.end());
  EXPECT_EQ(*(unminimize + 1), "main:show");
  EXPECT_EQ(*(unminimize + 2), "main:set_focus");
  // The later link replaces the earlier pending one, and consuming returns it.
  EXPECT_EQ(consume_pending_deep_link(*first->state<PendingDeepLink>()).value(), "telvanor://invite/new");
}

// A plain file left on the socket path must not stop listen(). A 200000-byte argument checks that
// a large launch arrives whole. Once the server is reset, nobody is listening.
TEST(SingleInstance, AStaleSocketIsReplacedAndLaunchesArriveWhole) {
  auto path =
      (std::filesystem::temp_directory_path() / ("telvanor-si-" + std::to_string(::getpid()))).string();
  { std::ofstream(path) << "stale"; }
  std::mutex mutex;
  std::vector<fw::SecondLaunch> launches;
  auto server = fw::SingleInstanceServer::listen(path, [&](fw::SecondLaunch launch) {
    std::lock_guard<std::mutex> hold(mutex);
    launches.push_back(std::move(launch));
  });
  ASSERT_TRUE(server) << server.error();
  std::string long_arg(200000, 'x');
  // launches is read right after kTaken returns, so the test expects the callback to have run by
  // then.
  ASSERT_EQ(fw::hand_over_launch(path, {{"prog", "telvanor://invite/é", long_arg}, "/home/u"}),
            fw::HandOver::kTaken);
  {
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"prog", "telvanor://invite/é", long_arg}));
    EXPECT_EQ(launches[0].cwd, "/home/u");
  }
  server->reset();
  EXPECT_EQ(fw::hand_over_launch(path, {{"prog"}, "/"}), fw::HandOver::kNoListener);
}

// A bare socket that listens but never accepts stands in for a hung first instance; the 200 ms
// limit must make hand_over_launch give up with kNotTaken.
TEST(SingleInstance, AListenerThatNeverTakesTheLaunchIsNotWaitedForForever) {
  auto path =
      (std::filesystem::temp_directory_path() / ("telvanor-hung-" + std::to_string(::getpid()))).string();
  ::unlink(path.c_str());
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size minus one bytes leaves the zero-initialised last byte as the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Connections can complete into the backlog of 4 without any accept, so only the wait for an
  // answer can time out.
  ASSERT_EQ(::listen(listener, 4), 0);  // never accepts
  auto handed =
      fw::hand_over_launch(path, {{"prog", "telvanor://invite/x"}, "/"}, std::chrono::milliseconds(200));
  EXPECT_EQ(handed, fw::HandOver::kNotTaken);
  ::close(listener);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace telvanor
