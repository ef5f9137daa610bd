// The test control channel over a real Unix socket, with a recording target
// standing in for a backend and a queue standing in for its main loop.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/control_channel.hpp"

namespace {

// What the channel posts runs here, on the test's thread, as on a main loop.
class MainQueue {
 public:
  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> task) {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back(std::move(task));
      ready_.notify_all();
    };
  }
  // Runs posted tasks until `done` holds or a generous bound passes.
  bool pump_until(const std::function<bool()>& done) {
    // The deadline is fixed once on entry, so the 20 seconds bound the whole wait, however many
    // tasks run in between, not the wait for each task.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `done` is checked before each wait and after each task, so tasks run one at a time only
    // until the condition holds; if it already holds on entry, nothing runs and the result is
    // true.
    while (!done()) {
      std::unique_lock<std::mutex> hold(mutex_);
      // The predicate form returns false only when the deadline passes with the queue still empty,
      // and pump_until then reports false; a spurious wake-up with no task just waits again.
      if (!ready_.wait_until(hold, deadline, [this] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released before the task runs, so a task, or the channel's own thread, can
      // post again without waiting on mutex_ held by this thread.
      hold.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// Answers every eval at once except the script "later", whose callback it keeps, and records each
// eval as "label:script" in arrival order, unknown windows included.
class RecordingTarget final : public fw::ControlTarget {
 public:
  std::string backend_name() const override { return "fake"; }
  // One hidden window labelled "main"; the "windows" op is expected to return exactly this array.
  fw::Json window_states() override { return fw::Json::array({{{"label", "main"}, {"visible", false}}}); }
  void eval_in_window(const std::string& label, const std::string& script, EvalDone done) override {
    scripts.push_back(label + ":" + script);
    // Any label but "main" fails with "no window <label>", which the channel passes on as the
    // answer's error, as the "ghost" case expects.
    if (label != "main") {
      done(false, "no window " + label);
      return;
    }
    if (script == "later") {
      // The kept callback lets a test answer after later requests have been answered, or after the
      // channel itself is gone.
      later = std::move(done);  // answered after other requests
      return;
    }
    done(true, fw::Json{{"ran", script}});
  }
  std::vector<std::string> scripts;
  EvalDone later;
};

class PrivateFolder {
 public:
  // mkdtemp fills in the six X's in place, so the pattern must be a writable array, and it creates
  // the folder readable only by its owner, the state ControlChannel::open accepts.
  PrivateFolder() {
    char pattern[] = "/tmp/control-channel-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  // remove_all also deletes whatever a test left inside, such as a stray file or socket.
  ~PrivateFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string socket() const { return path_ + "/control.sock"; }

 private:
  std::string path_;
};

// Returns a connected descriptor, or -1 when nothing listens at the path; the last test relies on
// -1 to show the channel stopped listening.
int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts the path to fit sun_path and always ends it with a null byte; the mkdtemp paths
  // used here are short enough to fit whole.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads whole lines as they come, on the test's thread, while pumping.
class Driver {
 public:
  // Connects at construction, so it must be built after the channel is listening; fd_ is -1 on
  // failure and connected() reports it.
  Driver(const std::string& path, MainQueue& queue) : fd_(connect_to(path)), queue_(queue) {}
  ~Driver() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  void send_raw(const std::string& bytes) {
    // An ASSERT in a void helper returns only from the helper, but a short or failed send still
    // fails the current test.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  // The next answer line, parsed; null on time-out.
  fw::Json next() {
    std::string line;
    // take_line is the stop condition, so the socket is polled between posted tasks on this
    // thread; an answer is written only after its request's task has run here.
    const bool got = queue_.pump_until([&] { return take_line(line); });
    // A null Json compares unequal to every expected answer, so a time-out fails the comparison
    // instead of hanging the test.
    if (!got) return nullptr;
    return fw::Json::parse(line);
  }

 private:
  bool take_line(std::string& line) {
    char buffer[4096];
    // MSG_DONTWAIT keeps recv from blocking the thread that must also run posted tasks; -1
    // (nothing waiting) and 0 (peer closed) both leave pending_ unchanged.
    ssize_t read = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (read > 0) pending_.append(buffer, std::size_t(read));
    // pending_ keeps any bytes after the first newline: if one read brings "A\nB\n", this call
    // returns "A" and the next returns "B" even if recv then reads nothing.
    std::size_t end = pending_.find('\n');
    if (end == std::string::npos) {
      // The 1 ms pause keeps the polling from spinning while no line has arrived.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return false;
    }
    line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return true;
  }
  int fd_;
  MainQueue& queue_;
  std::string pending_;
};

// A private folder for the socket, the target and the main loop's queue; a
// channel opened on the folder's socket with a client connected to it.
class ControlChannel : public ::testing::Test {
 protected:
  // Opens the channel with the folder's socket, the queue's poster and the target, and only then
  // connects the driver so that the connect finds a listener.
  void open_and_connect() {
    auto opened = fw::ControlChannel::open(folder.socket(), queue.poster(), target);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    channel = std::move(*opened);
    driver.emplace(folder.socket(), queue);
  }

  PrivateFolder folder;
  MainQueue queue;
  RecordingTarget target;
  // Members are destroyed in reverse order: the driver, then the channel, then the target, the
  // queue and the folder. The channel therefore goes before the queue and target it was given, and
  // the folder is removed last.
  std::unique_ptr<fw::ControlChannel> channel;
  std::optional<Driver> driver;
};

TEST_F(ControlChannel, OpensOnlyInAFolderPrivateToTheUser) {
  // Opening the folder to group and others must make open refuse, with an error that mentions
  // "private".
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  auto refused = fw::ControlChannel::open(folder.socket(), queue.poster(), target);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("private"), std::string::npos) << refused.error();

  auto missing = fw::ControlChannel::open(folder.path() + "/absent/control.sock", queue.poster(), target);
  EXPECT_FALSE(missing.has_value());

  ASSERT_EQ(::chmod(folder.path().c_str(), 0700), 0);
  // A regular file already at the socket path must be refused as "taken" rather than replaced, so
  // it is removed before the next open.
  std::ofstream(folder.socket()) << "not a socket";
  auto taken = fw::ControlChannel::open(folder.socket(), queue.poster(), target);
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().find("taken"), std::string::npos) << taken.error();
  std::filesystem::remove(folder.socket());

  {
    // The inner scope ends the channel's life, so the check after it sees what the channel's
    // destruction leaves behind.
    auto opened = fw::ControlChannel::open(folder.socket(), queue.poster(), target);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    struct stat info {};
    ASSERT_EQ(::stat(folder.socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Only the owner may read and write the socket: the mode bits must be exactly 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.socket())) << "the socket outlived the channel";
}

TEST_F(ControlChannel, CarriesRequestsToTheMainLoopAndAnswersEachById) {
  open_and_connect();
  ASSERT_TRUE(driver->connected());

  // Each request is sent alone and its answer checked before the next is sent, so every answer is
  // matched to the request that caused it.
  struct Case {
    std::string request;
    fw::Json answer;
  };
  const Case cases[] = {
      {R"({"id": 1, "op": "about"})", {{"id", 1}, {"ok", true}, {"value", {{"backend", "fake"}}}}},
      {R"({"id": 2, "op": "windows"})",
       {{"id", 2}, {"ok", true}, {"value", fw::Json::array({{{"label", "main"}, {"visible", false}}})}}},
      {R"({"id": 3, "op": "eval", "window": "main", "script": "return 1;"})",
       {{"id", 3}, {"ok", true}, {"value", {{"ran", "return 1;"}}}}},
      {R"({"id": 4, "op": "eval", "window": "ghost", "script": "x"})",
       {{"id", 4}, {"ok", false}, {"error", "no window ghost"}}},
      {R"({"id": 5, "op": "shutdown"})", {{"id", 5}, {"ok", false}, {"error", "unknown op shutdown"}}},
      {R"([1, 2])", {{"id", nullptr}, {"ok", false}, {"error", "not a JSON object"}}},
      {"{\"id\": 6, \"op\": \"eval\", \"window\": \"main\", \"script\": \"\xff\"}",
       {{"id", nullptr}, {"ok", false}, {"error", "not a JSON object"}}},
  };
  // A non-object such as [1, 2], or a line with a raw 0xFF byte (invalid UTF-8), gets "not a JSON
  // object" and a null id, because no id could be read from it.
  for (const Case& test : cases) {
    driver->send_raw(test.request + "\n");
    EXPECT_EQ(driver->next(), test.answer) << test.request;
  }
}

TEST_F(ControlChannel, LinesSplitAcrossWritesAndLateAnswersKeepTheirIds) {
  open_and_connect();
  ASSERT_TRUE(driver->connected());

  // A request cut in the middle, then the rest with a second request.
  driver->send_raw(R"({"id": 10, "op": "eval", "win)");
  // The 50 ms pause makes it likely that the first fragment arrives on its own, so the channel
  // must hold a partial line until the rest comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  driver->send_raw(R"(dow": "main", "script": "later"})"
                   "\n"
                   R"({"id": 11, "op": "about"})"
                   "\n");
  // Id 11 is answered first although it was sent second, because id 10 waits on the target's kept
  // callback.
  EXPECT_EQ(driver->next()["id"], 11);
  ASSERT_TRUE(target.later);
  target.later(true, "late");
  // The late value "late" becomes the value of the answer that still carries id 10.
  EXPECT_EQ(driver->next(), (fw::Json{{"id", 10}, {"ok", true}, {"value", "late"}}));
  // Only one eval reached the target: the split request was parsed once, and "about" does not go
  // through eval.
  EXPECT_EQ(target.scripts, std::vector<std::string>{"main:later"});
}

TEST_F(ControlChannel, AnswersAfterTheChannelIsGoneAreDropped) {
  open_and_connect();
  driver->send_raw(R"({"id": 1, "op": "eval", "window": "main", "script": "later"})"
                   "\n");
  // Pumping runs the posted eval on this thread until the target holds the callback for id 1.
  ASSERT_TRUE(queue.pump_until([&] { return static_cast<bool>(target.later); }));
  channel.reset();
  // The channel is already destroyed when the kept callback runs; the test expects this call to
  // return without crashing or blocking.
  target.later(true, 1);  // must neither crash nor block
  // -1 shows that nothing listens at the path once the channel is gone.
  EXPECT_EQ(connect_to(folder.socket()), -1);
}

}  // namespace
