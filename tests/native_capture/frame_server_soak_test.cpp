// The frame server under a mixed load for about a minute, on loopback: every
// well-formed request of the application's pages is still answered right and
// in time, streams hold the queue only while they are open, and nothing leaks.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "native_capture/frame_server.hpp"
#include "test_frames.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using capture_test::http_exchange;
using capture_test::parse_head;
using capture_test::request;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr auto kPhase = 30s;
// The longest the server may spend on one other connection: its receive time
// and one stalled write.
constexpr auto kPerConnectionAhead = 250ms + 1500ms;

std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

// Freed memory handed back to the system, so that what is resident is what
// is still held.
std::size_t resident_bytes() {
  ::malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

struct Failures {
  std::mutex mutex;
  std::vector<std::string> messages;
  void add(std::string message) {
    std::lock_guard<std::mutex> hold(mutex);
    if (messages.size() < 20) messages.push_back(std::move(message));
  }
};

class FrameServerSoak : public ::testing::Test {
 protected:
  void SetUp() override {
    // Frames always get their own mappings, returned when freed: otherwise the
    // allocator's adaptive threshold keeps them in its heap and the resident
    // size says little about what is held.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    auto started = native_capture::start_frame_server(stop_, slot_, "app://localhost");
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    port_ = static_cast<std::uint16_t>(
        std::stoul(server_.frame_url.substr(std::string("http://127.0.0.1:").size())));
    // A 30 fps producer of full-size raw frames.
    producer_ = std::thread([this] {
      std::uint64_t sequence = 0;
      auto next = Clock::now();
      while (!producing_done_) {
        slot_->publish(capture_test::raw_frame(++sequence, kWidth, kHeight));
        next += 33ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  void TearDown() override {
    producing_done_ = true;
    if (producer_.joinable()) producer_.join();
    stop_->store(true);
    if (server_.thread.joinable()) {
      EXPECT_TRUE(server_.thread.join().has_value());
    }
  }

  // Polls like a page: each answer is a newer full frame or the no-frame
  // answer, and it comes within its wait plus the connections ahead of it.
  void poll_until(Clock::time_point end, int others, std::atomic<int>& frames) {
    std::uint64_t after = 0;
    while (Clock::now() < end) {
      auto target = "/native-capture/frame?after=" + std::to_string(after);
      auto reply =
          http_exchange(port_, request("GET", target, port_, "Origin: app://localhost\r\n"), 30000ms);
      auto allowed = (after == 0 ? 900ms : 95ms) + others * kPerConnectionAhead + 1000ms;
      if (!reply.closed || reply.elapsed > allowed) {
        failures_.add("a poll took " + std::to_string(reply.elapsed.count()) + " ms");
        continue;
      }
      auto head = parse_head(reply.bytes);
      if (!head) {
        failures_.add("a poll got no head");
        continue;
      }
      if (head->status_line == "HTTP/1.1 204 No Content") continue;
      auto sequence = head->header("X-Telvanor-Sequence");
      if (head->status_line != "HTTP/1.1 200 OK" || !sequence ||
          reply.bytes.size() - head->head_length != std::size_t{kWidth} * kHeight * 4) {
        failures_.add("a poll got a wrong answer: " + head->status_line);
        continue;
      }
      auto got = std::stoull(*sequence);
      if (got <= after) failures_.add("a poll got an old frame");
      after = got;
      ++frames;
    }
  }

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<native_capture::LatestFrame> slot_ = std::make_shared<native_capture::LatestFrame>();
  native_capture::FrameServer server_;
  std::uint16_t port_ = 0;
  std::atomic<bool> producing_done_{false};
  std::thread producer_;
  Failures failures_;
};

TEST_F(FrameServerSoak, MixedClientsThenAStreamLeaveEveryRequestAnsweredAndNothingLeaked) {
  // Warm up, so that the first frames' buffers are already counted.
  ASSERT_TRUE(http_exchange(port_, request("GET", "/native-capture/frame", port_), 5000ms).closed);
  const std::size_t fds_before = open_descriptors();
  const std::size_t rss_before = resident_bytes();

  // Phase one: pollers beside slow readers, silent connections and garbage.
  constexpr int kPollers = 3;
  constexpr int kNuisances = 3;
  const auto end = Clock::now() + kPhase;
  std::atomic<int> frames{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kPollers; ++i) {
    clients.emplace_back([&] { poll_until(end, kPollers - 1 + kNuisances, frames); });
  }
  clients.emplace_back([&] {  // reads a full frame a trickle at a time, then gives up
    while (Clock::now() < end) {
      capture_test::StreamClient slow(port_, request("GET", "/native-capture/frame", port_));
      for (int i = 0; i < 5 && Clock::now() < end; ++i) slow.read_at_least(slow.buffer().size() + 512, 100ms);
    }
  });
  clients.emplace_back([&] {  // connects and says nothing
    while (Clock::now() < end) {
      capture_test::StreamClient idle(port_, "");
      std::this_thread::sleep_for(300ms);
    }
  });
  clients.emplace_back([&] {  // sends heads that are not requests
    std::mt19937 random(7);
    while (Clock::now() < end) {
      std::string junk(1 + random() % 1500, '\0');
      for (auto& c : junk) c = static_cast<char>(random());
      auto reply = http_exchange(port_, junk, 5000ms);
      if (!reply.closed) failures_.add("garbage held the server");
    }
  });
  for (auto& client : clients) client.join();
  clients.clear();
  EXPECT_GT(frames.load(), kPollers * 10);

  // Phase two: a stream holds the one-connection server; requests queued
  // behind it are answered once it leaves.
  {
    capture_test::StreamClient stream(port_, request("GET", "/native-capture/mjpeg", port_));
    ASSERT_TRUE(stream.read_at_least(200000, 5000ms));
    std::atomic<int> answered{0};
    std::atomic<bool> left{false};
    Clock::time_point left_at;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        auto reply = http_exchange(port_, request("GET", "/native-capture/frame", port_), 60000ms);
        if (!left) failures_.add("a request was answered while the stream was open");
        if (!reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) failures_.add("a queued request got no frame");
        if (Clock::now() - left_at > 5s) failures_.add("a queued request waited long after the stream left");
        ++answered;
      });
    }
    const auto stream_end = Clock::now() + kPhase;
    std::size_t streamed = 0;
    while (Clock::now() < stream_end) {
      stream.read_for(200ms);
      streamed += stream.buffer().size();
      stream.buffer().clear();
    }
    EXPECT_GT(streamed, 1000000u);
    EXPECT_EQ(answered.load(), 0);
    left_at = Clock::now();
    left = true;
  }  // the stream client closes here
  for (auto& client : clients) client.join();

  for (const auto& message : failures_.messages) ADD_FAILURE() << message;
  // Flat at the end: no descriptor left open, no memory kept.
  std::this_thread::sleep_for(200ms);
  EXPECT_LE(open_descriptors(), fds_before);
  EXPECT_LT(resident_bytes(), rss_before + (64u << 20));
}

}  // namespace
