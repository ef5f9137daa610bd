#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "main/splash/startup_splash.hpp"
#include "shell_fixture.hpp"

namespace telvanor {
namespace {

using namespace std::chrono_literals;

// Virtual time: every sleep returns at once and moves the clock on. A hook
// sees the time after each sleep, so a test can act "at" a moment.
class ScriptedClock final : public base::Clock {
 public:
  std::function<void(std::chrono::milliseconds, std::thread::id)> after_sleep;
  TimePoint now() override { return TimePoint(std::chrono::milliseconds(elapsed_.load())); }
  void sleep_for(Duration duration) override {
    auto total = elapsed_.fetch_add(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
                 std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (after_sleep) after_sleep(std::chrono::milliseconds(total), std::this_thread::get_id());
  }
  std::int64_t unix_millis() override { return elapsed_.load(); }
  std::int64_t elapsed() const { return elapsed_.load(); }

 private:
  std::atomic<std::int64_t> elapsed_{0};
};

class Splash : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<fw::HeadlessBackend>();
    backend_ = backend.get();
    fw::Builder builder;
    builder.manage(state_);
    app_ = std::move(*builder.build(testing::test_context(), std::move(backend)));
  }

  // Runs the progress thread to its end and lets the hand-over finish.
  void run_progress() {
    std::atomic<bool> done{false};
    std::thread progress([&] {
      run_splash_progress(*app_, *state_, clock_);
      done = true;
    });
    ASSERT_TRUE(backend_->pump_until([&] { return done.load(); }, 10s));
    progress.join();
  }

  // Waits until the hand-over closed the splash window.
  void wait_for_handover() {
    ASSERT_TRUE(backend_->pump_until([&] { return !app_->get_window("splashscreen"); }, 10s));
  }

  std::vector<std::string> statuses() { return backend_->log()->payloads("main", kLoadingStatusEvent); }

  std::vector<std::string> main_operations() {
    std::vector<std::string> ops;
    for (const auto& op : backend_->log()->operations()) {
      if (op.starts_with("main:") && op != "main:create") ops.push_back(op);
    }
    return ops;
  }

  ScriptedClock clock_;
  std::shared_ptr<StartupSplashState> state_ = std::make_shared<StartupSplashState>();
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
};

TEST_F(Splash, WithoutReportsTheThreadCompletesAfterItsWaits) {
  std::int64_t completed_at = -1;
  clock_.after_sleep = [&](std::chrono::milliseconds, std::thread::id) {
    if (completed_at < 0 && is_splash_completed(*state_)) completed_at = clock_.elapsed();
  };
  run_progress();
  wait_for_handover();
  auto sent = statuses();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(
      sent[0],
      R"({"step":1,"total":7,"percent":8,"title":"Initialisation","detail":"Préparation du moteur Telvanor..."})");
  EXPECT_EQ(
      sent[5],
      R"({"step":6,"total":7,"percent":90,"title":"Optimisation","detail":"Stabilisation des flux et préparation de l'affichage..."})");
  EXPECT_EQ(sent[6],
            R"({"step":7,"total":7,"percent":100,"title":"Prêt","detail":"Bienvenue sur Telvanor."})");
  EXPECT_EQ(backend_->log()->payloads("main", kLoadingCompleteEvent), std::vector<std::string>{"true"});
  // 6 × 520 ms + 36 × 250 ms, then 320 ms and 260 ms of hand-over.
  EXPECT_EQ(completed_at, 6 * 520 + 36 * 250 + 320);
  EXPECT_EQ(clock_.elapsed(), 6 * 520 + 36 * 250 + 320 + 260);
  EXPECT_EQ(main_operations(), (std::vector<std::string>{"main:center", "main:show", "main:set_focus"}));
}

TEST_F(Splash, AnEarlyReadyCompletesAtOnceAndStopsTheSteps) {
  finish_startup_splash(*app_, *state_, clock_);
  EXPECT_EQ(statuses().size(), 1u);
  run_progress();
  wait_for_handover();
  EXPECT_EQ(statuses().size(), 1u);  // no timed step after completion
  EXPECT_EQ(main_operations(), (std::vector<std::string>{"main:center", "main:show", "main:set_focus"}));
  // A second ready emits nothing and starts no second hand-over.
  finish_startup_splash(*app_, *state_, clock_);
  backend_->pump();
  EXPECT_EQ(statuses().size(), 1u);
  EXPECT_EQ(main_operations().size(), 3u);
}

TEST_F(Splash, ReportsInterleaveAndThenOnlyReadyCompletes) {
  std::thread::id progress_thread;
  clock_.after_sleep = [&](std::chrono::milliseconds at, std::thread::id who) {
    if (at == 1040ms) {
      progress_thread = who;
      telvanor_startup_loading_status(*app_, *state_, 2, 5, 40, "Session", "Restauration…");
    }
  };
  run_progress();
  auto sent = statuses();
  ASSERT_EQ(sent.size(), 7u);  // six timed steps and the report among them
  EXPECT_EQ(sent[2], R"({"step":2,"total":5,"percent":40,"title":"Session","detail":"Restauration…"})");
  EXPECT_FALSE(is_splash_completed(*state_));
  EXPECT_TRUE(app_->get_window("splashscreen"));
  // The thread ended at its first wait: the splash waits for ready.
  EXPECT_EQ(clock_.elapsed(), 6 * 520);
  clock_.after_sleep = nullptr;
  finish_startup_splash(*app_, *state_, clock_);
  wait_for_handover();
  EXPECT_EQ(statuses().back(),
            R"({"step":7,"total":7,"percent":100,"title":"Prêt","detail":"Bienvenue sur Telvanor."})");
}

TEST_F(Splash, NothingIsEmittedOnceTheSplashIsGone) {
  finish_startup_splash(*app_, *state_, clock_);
  wait_for_handover();
  backend_->log()->clear();
  telvanor_startup_loading_status(*app_, *state_, 1, 1, 1, "a", "b");
  backend_->pump();
  EXPECT_TRUE(backend_->log()->events().empty());
}

TEST_F(Splash, WithTheSplashAlreadyGoneMainIsStillShown) {
  ASSERT_TRUE(app_->native_window("splashscreen")->destroy());
  finish_startup_splash(*app_, *state_, clock_);
  ASSERT_TRUE(
      backend_->pump_until([&] { return main_operations().size() == 3 && clock_.elapsed() == 580; }, 10s));
  EXPECT_TRUE(backend_->log()->events().empty());
  std::this_thread::sleep_for(100ms);  // the hand-over's last look for the splash
}

TEST_F(Splash, PoisonedFlagsReadAsTheFixedValues) {
  state_->completed->poison();
  EXPECT_TRUE(is_splash_completed(*state_));
  finish_startup_splash(*app_, *state_, clock_);  // does nothing
  state_->frontend_reporting->poison();
  EXPECT_FALSE(is_frontend_reporting(*state_));
  telvanor_startup_loading_status(*app_, *state_, 3, 7, 10, "x", "y");  // still emitted
  backend_->pump();
  EXPECT_EQ(statuses().size(), 1u);
  EXPECT_TRUE(main_operations().empty());
}

// Sleeps block until the test opens the gate; from then on they return at once.
class GateClock final : public base::Clock {
 public:
  TimePoint now() override { return {}; }
  void sleep_for(Duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  std::int64_t unix_millis() override { return 0; }
  bool wait_for_sleepers(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return sleepers_ >= count; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleepers_ = 0;
  bool open_ = false;
};

// A quit while a splash thread sleeps: the application is destroyed under it,
// and the thread, waking, must leave it alone (the address sanitizer reports
// any use of the destroyed application).
TEST_F(Splash, AThreadThatOutlivesTheApplicationLeavesItAlone) {
  struct Case {
    const char* thread;
    std::function<void(fw::AppHandle, GateClock&)> body;
  };
  const Case cases[] = {
      {"splash progress",
       [this](fw::AppHandle app, GateClock& gate) { run_splash_progress(app, *state_, gate); }},
      {"hand-over", [](fw::AppHandle app, GateClock& gate) { reveal_main_window(app, gate); }},
  };
  for (const Case& test : cases) {
    SetUp();
    GateClock gate;
    std::thread thread([&test, app = app_->handle(), &gate] { test.body(app, gate); });
    ASSERT_TRUE(gate.wait_for_sleepers(1)) << test.thread;
    app_.reset();  // the quit
    gate.open();
    thread.join();
    EXPECT_FALSE(is_splash_completed(*state_)) << test.thread;
  }
}

// The threads the program starts hold the application the same way.
TEST_F(Splash, QuittingDuringTheSplashEndsItsThreads) {
  static GateClock gate;  // outlives the detached thread, whatever happens to it
  ASSERT_TRUE(spawn_splash_progress(*app_, *state_, gate));
  ASSERT_TRUE(gate.wait_for_sleepers(1));
  app_.reset();
  gate.open();
  // The thread drops its references to the flags when it ends.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (state_->completed.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(state_->completed.use_count(), 1);
  EXPECT_FALSE(is_splash_completed(*state_));
}

}  // namespace
}  // namespace telvanor
