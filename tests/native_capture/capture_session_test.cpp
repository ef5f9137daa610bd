// The capture session and its commands with fakes of the three ports.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "capture_fakes.hpp"
#include "http_client.hpp"
#include "native_capture/capture_commands.hpp"
#include "native_capture/capture_window_lookup.hpp"

namespace {

using namespace std::chrono_literals;
using capture_test::FakeContinuousEngine;
using capture_test::FakeScreenCapture;
using capture_test::FakeWindowServices;
using native_capture::NativeCaptureState;
using platform::CaptureTarget;

// Origin passed into the state along with the three ports.
constexpr const char* kOrigin = "app://localhost";

std::uint16_t port_of(const std::string& url) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  return static_cast<std::uint16_t>(std::stoul(url.substr(kPrefix.size())));
}

// A frame server that is alive answers an OPTIONS request on the frame path with a 204 status
// line.
bool frame_url_answers(const std::string& url) {
  std::uint16_t port = port_of(url);
  auto reply = capture_test::http_exchange(
      port, capture_test::request("OPTIONS", "/native-capture/frame", port), 2000ms);
  return reply.bytes.starts_with("HTTP/1.1 204 No Content\r\n");
}

// Polls a condition for at most `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5000ms) {
  // One last check after the deadline lets a condition that became true during the final 5ms sleep
  // still count.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class CaptureSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen fake and the window services use different handles, so windows can only be paired
    // by title or position. The cases below expect window:0 to window:2 to map to handles 21 to 23
    // and window:3 to fail. That matches a position list that leaves out "Program Manager".
    screen_->monitors = {{1920, 1080}, {1280, 1024}};
    screen_->windows = {{11, "Program Manager"}, {12, "Notes - Éditeur"}, {13, "Lecteur"}, {14, "Terminal"}};
    windows_->monitors = {501, 502};
    windows_->windows = {{21, "Notes - Éditeur"}, {22, "Lecteur"}, {23, "Terminal"}};
    // The state is built from the screen capture, the continuous engine, the window services and
    // the origin.
    state_ = native_capture::make_native_capture_state({screen_, engine_, windows_, kOrigin});
  }

  void TearDown() override {
    // A poisoned session would answer stop with the lock error, so those tests skip the stop here.
    if (state_ && !state_->session().is_poisoned()) {
      EXPECT_TRUE(native_capture::native_capture_stop_session(*state_));
    }
  }

  // On failure, the EXPECT records the error and a default status is returned so the test can go
  // on.
  native_capture::NativeCaptureStatus start(std::string id, std::optional<std::uint32_t> width = std::nullopt,
                                            std::optional<std::uint32_t> fps = std::nullopt) {
    auto status = native_capture::native_capture_start_session(*state_, std::move(id), width, fps);
    EXPECT_TRUE(status.has_value());
    return status.value_or(native_capture::NativeCaptureStatus{});
  }

  std::shared_ptr<FakeScreenCapture> screen_ = std::make_shared<FakeScreenCapture>();
  std::shared_ptr<FakeContinuousEngine> engine_ = std::make_shared<FakeContinuousEngine>();
  std::shared_ptr<FakeWindowServices> windows_ = std::make_shared<FakeWindowServices>();
  std::shared_ptr<NativeCaptureState> state_;
};

TEST(CaptureClamps, Tables) {
  // The expected widths show that no value gives 960 and the rest is clamped to the range
  // 240–1920.
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> widths[] = {
      {std::nullopt, 960}, {0, 240},     {239, 240},   {240, 240},
      {241, 241},          {1920, 1920}, {1921, 1920}, {5000, 1920}};
  for (auto [given, expected] : widths) EXPECT_EQ(native_capture::clamp_max_width(given), expected);
  const std::pair<std::optional<std::uint32_t>, std::uint32_t> rates[] = {
      {std::nullopt, 8}, {0, 1}, {1, 1}, {8, 8}, {60, 60}, {61, 60}, {1000, 60}};
  for (auto [given, expected] : rates) EXPECT_EQ(native_capture::clamp_fps(given), expected);
  // The interval is 1,000,000 µs divided by fps, truncated: 30 fps gives 33,333 and 60 fps gives
  // 16,666.
  const std::pair<std::uint32_t, std::int64_t> intervals[] = {
      {1, 1'000'000}, {8, 125'000}, {30, 33'333}, {60, 16'666}};
  for (auto [fps, micros] : intervals) EXPECT_EQ(native_capture::capture_interval(fps).count(), micros);
}

TEST_F(CaptureSessionTest, StartAnswersTheClampedSessionOnTheContinuousEngine) {
  // A width of 5000 clamps to 1920 and a rate of 0 clamps to 1. Monitor index 1 picks the second
  // handle, 502, and 1 fps gives a minimum update interval of 1,000,000µs.
  auto status = start("monitor:1", 5000, 0);
  EXPECT_TRUE(status.active);
  EXPECT_EQ(status.source_id, "monitor:1");
  EXPECT_EQ(status.max_width, 1920u);
  EXPECT_EQ(status.fps, 1u);
  EXPECT_EQ(status.engine, "windows-graphics-capture");
  ASSERT_TRUE(status.frame_url.has_value());
  EXPECT_TRUE(status.frame_url->starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(status.frame_url->ends_with("/native-capture/frame"));

  auto starts = engine_->starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].target.is_monitor());
  EXPECT_EQ(starts[0].target.handle(), 502u);
  EXPECT_EQ(starts[0].settings.min_update_interval, 1'000'000us);
  EXPECT_TRUE(starts[0].settings.capture_cursor);
  EXPECT_EQ(starts[0].settings.pixel_format, platform::PixelFormat::kBgra);

  // Reading the status back must give the same JSON as the start reply.
  auto again = native_capture::native_capture_status(*state_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(native_capture::to_json(*again), native_capture::to_json(status));
}

TEST_F(CaptureSessionTest, IdsTheContinuousEngineCannotUseFallBackToScreenshots) {
  // The ids below are a negative number, an empty index, trailing text after the digits, no colon,
  // the wrong case, a leading space, an index past the two monitors, a value that overflows 64
  // bits, a fourth window, and an unknown kind. Each still starts, on the screenshot engine, and
  // keeps its id exactly as given.
  for (std::string id : {"monitor:-1", "monitor:", "monitor:1x", "monitor", "Monitor:0", " window:0",
                         "window", "monitor:2", "monitor:18446744073709551616", "window:3", "screen:0"}) {
    auto status = start(id);
    EXPECT_EQ(status.engine, "screenshot") << id;
    EXPECT_EQ(status.source_id, id) << id;
    EXPECT_TRUE(status.active) << id;
    EXPECT_TRUE(status.frame_url.has_value()) << id;
  }
  EXPECT_TRUE(engine_->starts().empty());
}

TEST_F(CaptureSessionTest, IdsReachTheEngineWithTheirPosition) {
  struct Case {
    std::string id;
    bool monitor;
    std::uint64_t handle;
  };
  // These ids are accepted: a leading plus sign, leading zeros, and text after a second colon.
  // Each maps to the handle at its position.
  const Case cases[] = {
      {"monitor:+1", true, 502},
      {"monitor:00", true, 501},
      {"window:0", false, 21},
      {"window:2:extra", false, 23},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start(c.id).engine, "windows-graphics-capture") << c.id;
    auto starts = engine_->starts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.back().target.is_monitor(), c.monitor) << c.id;
    EXPECT_EQ(starts.back().target.handle(), c.handle) << c.id;
  }
}

TEST_F(CaptureSessionTest, EngineFailureLeavesOnlyTheScreenshotServer) {
  // The engine is made to fail, and the assert checks that no socket is listening before the
  // start.
  engine_->fail_with = "capture refusée";
  ASSERT_EQ(capture_test::count_listening_sockets(), 0);
  auto status = start("monitor:0");
  EXPECT_EQ(engine_->starts().size(), 1u);
  EXPECT_EQ(status.engine, "screenshot");
  ASSERT_TRUE(status.frame_url.has_value());
  // The failed attempt's server has ended: only the screenshot engine's listens.
  EXPECT_EQ(capture_test::count_listening_sockets(), 1);
  EXPECT_TRUE(frame_url_answers(*status.frame_url));
  // The screenshot engine publishes JPEG frames of the monitor.
  std::optional<native_capture::NativeCaptureFrame> frame;
  ASSERT_TRUE(eventually([&] {
    frame = native_capture::native_capture_read_frame(*state_).value_or(std::nullopt);
    return frame.has_value();
  }));
  EXPECT_EQ(frame->mime_type, "image/jpeg");
  // The 1920x1080 fake monitor is scaled to the default width of 960, and the default rate of 8
  // fps is reported.
  EXPECT_EQ(frame->width, 960u);
  EXPECT_EQ(frame->height, 540u);
  EXPECT_EQ(frame->capture_fps, 8u);
}

TEST_F(CaptureSessionTest, StartReplacesTheRunningSession) {
  auto first = start("monitor:0");
  ASSERT_EQ(first.engine, "windows-graphics-capture");
  auto first_record = engine_->last_record();
  ASSERT_TRUE(first.frame_url && frame_url_answers(*first.frame_url));

  auto second = start("window:1");
  EXPECT_EQ(second.engine, "windows-graphics-capture");
  EXPECT_TRUE(first_record->thread_ended.load());
  EXPECT_GE(first_record->quit_requests.load(), 1);
  EXPECT_EQ(first_record->joins.load(), 1);
  EXPECT_EQ(capture_test::count_listening_sockets(), 1);
  auto old_port = port_of(*first.frame_url);
  EXPECT_TRUE(capture_test::http_exchange(
                  old_port, capture_test::request("GET", "/native-capture/frame", old_port), 500ms)
                  .bytes.empty());
  ASSERT_TRUE(second.frame_url && frame_url_answers(*second.frame_url));
}

TEST_F(CaptureSessionTest, WithoutASessionStopStatusAndReadAnswerTheEmptyValues) {
  EXPECT_TRUE(native_capture::native_capture_stop_session(*state_).has_value());
  auto status = native_capture::native_capture_status(*state_);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(native_capture::to_json(*status).dump(),
            R"({"active":false,"sourceId":null,"fps":0,"maxWidth":0,"engine":null,"frameUrl":null})");
  auto frame = native_capture::native_capture_read_frame(*state_);
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->has_value());
}

TEST_F(CaptureSessionTest, ReadFrameAnswersNullUntilTheFirstFrameThenTheRawBytes) {
  // With no frames delivered, a read answers successfully with no frame.
  engine_->deliver_frames = false;
  start("window:1", 1920);
  auto before = native_capture::native_capture_read_frame(*state_);
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->has_value());
  ASSERT_TRUE(native_capture::native_capture_stop_session(*state_));

  engine_->deliver_frames = true;
  engine_->frame_width = 1280;
  engine_->frame_height = 720;
  start("window:1", 1920);
  std::optional<native_capture::NativeCaptureFrame> frame;
  ASSERT_TRUE(eventually([&] {
    frame = native_capture::native_capture_read_frame(*state_).value_or(std::nullopt);
    return frame.has_value();
  }));
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  // Raw BGRA uses four bytes per pixel: 1280 × 720 × 4 = 3,686,400 bytes, both as reported and
  // after base64 decoding.
  EXPECT_EQ(frame->byte_length, 1280u * 720 * 4);
  EXPECT_EQ(frame->mime_type, "application/x-telvanor-bgra");
  EXPECT_GE(frame->sequence, 1u);
  auto bytes = base::base64_decode(frame->data_base64);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 3'686'400u);
}

TEST_F(CaptureSessionTest, PoisonedSlotReadsAsNoFrame) {
  auto status = start("monitor:0");
  ASSERT_TRUE(eventually(
      [&] { return native_capture::native_capture_read_frame(*state_).value_or(std::nullopt).has_value(); }));
  {
    // The slot is poisoned through the session lock. A read then answers no frame instead of an
    // error, and the HTTP endpoint answers 204.
    auto guard = state_->session().lock();
    (*guard)->slot->slot().poison();
  }
  auto frame = native_capture::native_capture_read_frame(*state_);
  ASSERT_TRUE(frame.has_value());
  EXPECT_FALSE(frame->has_value());
  auto port = port_of(*status.frame_url);
  auto reply = capture_test::http_exchange(port, capture_test::request("GET", "/native-capture/frame", port));
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 204 No Content\r\n"));
}

TEST_F(CaptureSessionTest, StopEndsEveryThreadOfTheSession) {
  // A weak_ptr watches when the slot is freed without keeping it alive.
  auto slot_of_session = [&] {
    auto guard = state_->session().lock();
    return std::weak_ptr<native_capture::LatestFrame>((*guard)->slot);
  };
  start("monitor:0");
  auto record = engine_->last_record();
  auto slot = slot_of_session();
  ASSERT_TRUE(native_capture::native_capture_stop_session(*state_));
  EXPECT_TRUE(record->thread_ended.load());
  EXPECT_EQ(capture_test::count_listening_sockets(), 0);
  // Every holder of the slot (server, capture) has let go of it.
  EXPECT_TRUE(slot.expired());
  EXPECT_FALSE(native_capture::native_capture_status(*state_)->active);

  // The engine failure sends the second session down the screenshot path, whose threads must also
  // release the slot on stop.
  engine_->fail_with = "non";
  start("monitor:0");
  slot = slot_of_session();
  ASSERT_TRUE(eventually([&] { return native_capture::native_capture_read_frame(*state_)->has_value(); }));
  ASSERT_TRUE(native_capture::native_capture_stop_session(*state_));
  EXPECT_TRUE(slot.expired());
  EXPECT_EQ(capture_test::count_listening_sockets(), 0);
}

TEST_F(CaptureSessionTest, QuitRequestsFollowWhatTheThreadAnswers) {
  // Not ready yet: asked again until it takes the request.
  engine_->end_on_halt = false;
  // Three not-ready answers plus the accepted request make four quit requests, followed by one
  // join.
  engine_->not_ready_answers = 3;
  start("monitor:0");
  auto record = engine_->last_record();
  ASSERT_TRUE(native_capture::native_capture_stop_session(*state_));
  EXPECT_EQ(record->quit_requests.load(), 4);
  EXPECT_EQ(record->joins.load(), 1);

  // Never ready, but the halt flag ends it: the wait follows its end.
  engine_->end_on_halt = true;
  // The thread is never ready but ends through the halt flag; stop still joins it exactly once.
  engine_->not_ready_answers = 1'000'000'000;
  start("monitor:0");
  record = engine_->last_record();
  ASSERT_TRUE(native_capture::native_capture_stop_session(*state_));
  EXPECT_TRUE(record->thread_ended.load());
  EXPECT_EQ(record->joins.load(), 1);

  // Any other failure lets the thread go without waiting.
  engine_->not_ready_answers = 0;
  engine_->end_on_halt = false;
  // A quit request that fails outright makes stop detach the thread instead of joining it.
  engine_->quit_failure = platform::QuitRequestFailure::kFailed;
  start("monitor:0");
  record = engine_->last_record();
  ASSERT_TRUE(native_capture::native_capture_stop_session(*state_));
  EXPECT_EQ(record->joins.load(), 0);
  EXPECT_EQ(record->detaches.load(), 1);
}

TEST_F(CaptureSessionTest, PoisonedStateAnswersTheLockErrorEverywhere) {
  start("monitor:0");
  // Once the session lock is poisoned, every command answers the lock message, and no new engine
  // start happens.
  state_->session().poison();
  const std::string expected = "Le module de capture native est verrouillé.";
  EXPECT_EQ(
      native_capture::native_capture_start_session(*state_, "monitor:1", std::nullopt, std::nullopt).error(),
      expected);
  EXPECT_EQ(native_capture::native_capture_status(*state_).error(), expected);
  EXPECT_EQ(native_capture::native_capture_read_frame(*state_).error(), expected);
  EXPECT_EQ(native_capture::native_capture_stop_session(*state_).error(), expected);
  EXPECT_EQ(engine_->starts().size(), 1u);
  // The session stays as it was; the state stops it when it goes.
  auto record = engine_->last_record();
  EXPECT_FALSE(record->thread_ended.load());
  // Destroying the state stops the session that was left running: its thread ends and no socket
  // stays open.
  state_.reset();
  EXPECT_TRUE(record->thread_ended.load());
  EXPECT_EQ(capture_test::count_listening_sockets(), 0);
}

TEST(CaptureJson, FrameKeysInOrderWithTheWholeCaptureTime) {
  native_capture::NativeCaptureFrame frame;
  // The largest 64-bit sequence and a 13-digit millisecond time must come out exactly. The keys
  // must appear in the fixed order shown.
  frame.sequence = 18446744073709551615ull;
  frame.width = 2;
  frame.height = 1;
  frame.captured_at_unix_ms = 1760000000123;
  frame.mime_type = "application/x-telvanor-bgra";
  frame.data_base64 = "AAECAwQFBgc=";
  frame.byte_length = 8;
  frame.capture_fps = 30;
  EXPECT_EQ(
      native_capture::to_json(frame).dump(),
      R"({"sequence":18446744073709551615,"width":2,"height":1,"capturedAtUnixMs":1760000000123,)"
      R"("mimeType":"application/x-telvanor-bgra","dataBase64":"AAECAwQFBgc=","byteLength":8,"captureFps":30})");
}

// The continuous engine's window lookup, step by step.
class WindowLookupTest : public ::testing::Test {
 protected:
  // Resolves a window by its position in the screen capture's list.
  std::optional<CaptureTarget> resolve(std::uint64_t position) {
    return native_capture::resolve_graphics_capture_target(
        screen_, windows_, native_capture::CaptureSourceKind::kWindow, position);
  }
  FakeScreenCapture screen_;
  FakeWindowServices windows_;
};

TEST_F(WindowLookupTest, ThePickersWindowItselfWhateverItsTitle) {
  // Two windows of one title, and a title that another window's contains.
  screen_.windows = {{10, "Terminal"}, {11, "Terminal"}, {12, "Notes"}, {13, "Notes (copie)"}};
  windows_.windows = {{13, "Notes (copie)"}, {10, "Terminal"}, {11, "Terminal"}, {12, "Notes"}};
  EXPECT_EQ(resolve(0)->handle(), 10u);
  EXPECT_EQ(resolve(1)->handle(), 11u);
  EXPECT_EQ(resolve(2)->handle(), 12u);
  EXPECT_EQ(resolve(3)->handle(), 13u);
  // A window that the capture enumeration leaves out (one of ours) is looked
  // for by its title instead.
  windows_.windows = {{14, "Terminal"}, {11, "Terminal", {true, windows_.own_pid, true, false, false}}};
  EXPECT_EQ(resolve(1)->handle(), 14u);
}

// Windows whose handles the capture enumeration does not hold: the title
// steps, then the position.
TEST_F(WindowLookupTest, ExactTitleFirstThenContainingTitle) {
  // The expected results show that the blank title and the app's own title are skipped, so
  // position 0 is "Notes".
  screen_.windows = {{1, "  "}, {2, "Telvanor"}, {3, "Notes"}};
  windows_.windows = {{30, "Notes (copie)"}, {31, "Notes"}};
  EXPECT_EQ(resolve(0)->handle(), 31u);  // exact title, although another window contains it first
  windows_.windows = {{40, "Mes Notes - brouillon"}, {41, "Autre"}};
  EXPECT_EQ(resolve(0)->handle(), 40u);
  windows_.windows = {{40, "mes notes"}, {41, "Autre"}};  // case-sensitive: falls to the position
  EXPECT_EQ(resolve(0)->handle(), 40u);
  // With no title match, position 1 maps to the second window.
  EXPECT_EQ(resolve(1)->handle(), 41u);
}

TEST_F(WindowLookupTest, UnreadableTitleEndsTheContainingSearch) {
  screen_.windows = {{3, "Notes"}};
  windows_.windows = {{50, std::nullopt}, {51, "Toutes mes Notes"}, {52, "Autre"}};
  // No exact match; the substring search stops at window 50, the position
  // fallback skips it (unreadable title) and takes 51.
  EXPECT_EQ(resolve(0)->handle(), 51u);
  windows_.windows = {{50, std::nullopt}, {52, "Autre"}, {51, "Toutes mes Notes"}};
  // Window 50 now ends the substring search before "Toutes mes Notes" is reached. The position
  // fallback skips 50, so position 0 lands on "Autre".
  EXPECT_EQ(resolve(0)->handle(), 52u);
}

TEST_F(WindowLookupTest, PositionFallbackUsesTheEnumerationFilter) {
  // The screen list fails, so only the position fallback over the window services' list is left.
  // Windows that are hidden, in this process, without readable geometry, child windows, tool
  // windows, "Program Manager" in any case, blank, or containing the app's name in any case are
  // skipped. A window with an unknown process id is kept.
  screen_.fail_windows = true;
  platform::WindowFacts shown{true, 4242, true, false, false};
  auto with = [&](auto change) {
    platform::WindowFacts facts = shown;
    change(facts);
    return facts;
  };
  windows_.windows = {
      {60, "caché", with([](auto& f) { f.visible = false; })},
      {61, "à nous", with([&](auto& f) { f.process_id = windows_.own_pid; })},
      {62, "sans taille", with([](auto& f) { f.geometry_readable = false; })},
      {63, "enfant", with([](auto& f) { f.child = true; })},
      {64, "palette", with([](auto& f) { f.tool_window = true; })},
      {65, "PROGRAM manager", shown},
      {66, "  ", shown},
      {67, "Client TELVANOR", shown},
      {68, "Première", with([](auto& f) { f.process_id.reset(); })},
      {69, "Seconde", shown},
  };
  EXPECT_EQ(resolve(0)->handle(), 68u);
  EXPECT_EQ(resolve(1)->handle(), 69u);
  // Only two windows pass the filter, so position 2 has no target.
  EXPECT_FALSE(resolve(2).has_value());
  windows_.fail_windows = true;
  // A failure of the window services leaves no target at all.
  EXPECT_FALSE(resolve(0).has_value());
}

TEST_F(WindowLookupTest, MonitorsByPosition) {
  // Monitors are picked by position from the window services' list. A position past the end, or a
  // failure of the services, gives no target.
  windows_.monitors = {7, 8};
  auto monitor = [&](std::uint64_t position) {
    return native_capture::resolve_graphics_capture_target(
        screen_, windows_, native_capture::CaptureSourceKind::kMonitor, position);
  };
  EXPECT_EQ(monitor(1)->handle(), 8u);
  EXPECT_TRUE(monitor(1)->is_monitor());
  EXPECT_FALSE(monitor(2).has_value());
  windows_.fail_monitors = true;
  EXPECT_FALSE(monitor(0).has_value());
}

}  // namespace
