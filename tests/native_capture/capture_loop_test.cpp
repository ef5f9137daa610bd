/*
 * Tests the native screenshot capture loop and the helpers it calls. The loop runs against a fake
 * screen capture and a fake clock, so each screenshot's cost and each sleep move time only by the
 * amounts the test sets. The stop flag and the LatestFrame slot are shared between the fixture and
 * the loop: the fixture raises the stop flag from its screenshot hook, and the checks read the
 * slot afterwards. Other tests call encode_native_frame and encode_share_thumbnail directly on
 * RGBA, BGRA and padded-row images. They check the size limits, the error text, and that every
 * pixel layout gives byte-identical JPEG output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "fake_clock.hpp"
#include "fake_screen_capture.hpp"
#include "jpeg_test_util.hpp"
#include "native_capture/capture_loop.hpp"
#include "native_capture/thumbnail.hpp"
#include "pixel_reader.hpp"

namespace {

using namespace std::chrono_literals;
using capture_test::FakeClock;
using capture_test::FakeScreenCapture;
using capture_test::solid_image;
using native_capture::CaptureLoopParams;

// Holds the fakes and shared handles for one loop run. The stop flag and the slot are shared_ptrs
// because params() hands the same objects to the loop. The checks then read those objects after
// run_capture_loop returns.
struct LoopFixture {
  std::shared_ptr<FakeScreenCapture> library = std::make_shared<FakeScreenCapture>();
  FakeClock clock;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<native_capture::LatestFrame> slot = std::make_shared<native_capture::LatestFrame>();
  std::vector<FakeClock::Duration> cycle_starts;

  // One 64x48 monitor, so "monitor:0" resolves and every other monitor index does not.
  LoopFixture() { library->monitors.push_back({.screenshot = solid_image(64, 48, 200, 30, 30)}); }

  // Each screenshot takes `duration`; the loop is stopped after `cycles` screenshots.
  void screenshots_take(FakeClock::Duration duration, int cycles) {
    // Each screenshot records the fake time at which its cycle started, then advances the clock by
    // `duration` to stand for the grab's cost. After the `cycles`-th screenshot it raises stop,
    // which ends the loop.
    library->on_screenshot = [this, duration, cycles] {
      cycle_starts.push_back(clock.elapsed());
      clock.advance(duration);
      if (static_cast<int>(cycle_starts.size()) == cycles) stop->store(true);
    };
  }

  CaptureLoopParams params(std::string source_id = "monitor:0") {
    // The fields are positional: source id, a 100ms interval, the shared stop flag and slot, max
    // width 960, fps 8 (read back as capture_fps), and the fake library.
    return {std::move(source_id), 100ms, stop, slot, 960, 8, library};
  }
};

TEST(CaptureLoop, KeepsItsPaceWhenCyclesAreShorterThanTheInterval) {
  LoopFixture f;
  f.screenshots_take(30ms, 4);
  native_capture::run_capture_loop(f.params(), f.clock);
  // Each cycle takes 30ms and then sleeps the remaining 70ms, so cycles start on the 100ms grid:
  // 0, 100, 200, 300.
  EXPECT_EQ(f.cycle_starts, (std::vector<FakeClock::Duration>{0ms, 100ms, 200ms, 300ms}));
  auto frame = f.slot->read();
  ASSERT_TRUE(frame.has_value());
  // Four published frames give sequence 4, so the count starts at 1.
  EXPECT_EQ(frame->sequence, 4u);
  EXPECT_EQ(frame->capture_fps, 8u);
  EXPECT_EQ(frame->content_type, "image/jpeg");
}

TEST(CaptureLoop, OverrunningCycleIsFollowedAtOnceWithoutCatchingUp) {
  LoopFixture f;
  f.screenshots_take(150ms, 3);
  native_capture::run_capture_loop(f.params(), f.clock);
  // Each 150ms cycle overruns the 100ms interval. The next cycle starts as soon as the previous
  // one ends, at 150 and 300, and the loop does not squeeze in shorter cycles to get back to the
  // 200ms grid. No sleep is ever taken.
  EXPECT_EQ(f.cycle_starts, (std::vector<FakeClock::Duration>{0ms, 150ms, 300ms}));
  EXPECT_TRUE(f.clock.sleeps.empty());
}

TEST(CaptureLoop, StopRaisedDuringTheSleepStillPublishesThatCycle) {
  LoopFixture f;
  f.screenshots_take(10ms, 100);
  // Stop is raised inside the first sleep. The expected two cycles and sequence 2 show that the
  // cycle after that sleep still runs and publishes before the loop ends.
  f.clock.on_sleep = [&] { f.stop->store(true); };
  native_capture::run_capture_loop(f.params(), f.clock);
  EXPECT_EQ(f.cycle_starts.size(), 2u);
  EXPECT_EQ(f.slot->read()->sequence, 2u);
}

TEST(CaptureLoop, UnresolvableSourceEndsAtOnceWithoutPublishing) {
  // Each id fails in a different way: no index, a monitor index past the single fake monitor, a
  // window when the fake has none, and an unknown kind.
  for (const char* id : {"window", "monitor:5", "window:0", "écran:0"}) {
    LoopFixture f;
    native_capture::run_capture_loop(f.params(id), f.clock);
    // The count of screenshots of both kinds proves the loop ended before any grab.
    EXPECT_EQ(f.library->monitor_screenshots + f.library->window_screenshots, 0) << id;
    EXPECT_FALSE(f.slot->read().has_value()) << id;
  }
}

TEST(CaptureLoop, FailedScreenshotsPublishNothingAndKeepThePace) {
  LoopFixture f;
  // Swaps the monitor's screenshot for a failing result.
  f.library->monitors[0].screenshot = capture_test::fails("écran débranché");
  f.screenshots_take(20ms, 3);
  native_capture::run_capture_loop(f.params(), f.clock);
  // Failed grabs still hold the 100ms pace.
  EXPECT_EQ(f.cycle_starts, (std::vector<FakeClock::Duration>{0ms, 100ms, 200ms}));
  EXPECT_FALSE(f.slot->read().has_value());
}

TEST(CaptureLoop, SequenceCountsOnlyPublishedFrames) {
  LoopFixture f;
  int calls = 0;
  // Odd calls install a successful 8x8 image and even calls install a failure; stop is raised on
  // the fifth call. Three successes out of five give sequence 3, so failed cycles do not use up a
  // sequence number.
  f.library->on_screenshot = [&] {
    ++calls;
    f.library->monitors[0].screenshot =
        calls % 2 ? platform::CaptureResult<platform::Image>(solid_image(8, 8, 1, 2, 3))
                  : capture_test::fails();
    if (calls == 5) f.stop->store(true);
  };
  native_capture::run_capture_loop(f.params(), f.clock);
  // Calls 2 and 4 failed (the screenshot changes after being answered).
  EXPECT_EQ(f.slot->read()->sequence, 3u);
}

TEST(EncodeNativeFrame, ShrinksToTheMaximumWidthAsJpeg) {
  FakeClock clock;
  // Scaling 2560x1440 to a width of 960 is a factor of 0.375, so the height becomes 1440 × 0.375 =
  // 540.
  auto frame = native_capture::encode_native_frame(solid_image(2560, 1440, 20, 180, 60), 960, clock);
  ASSERT_TRUE(frame.has_value()) << frame.error();
  EXPECT_EQ(frame->width, 960u);
  EXPECT_EQ(frame->height, 540u);
  EXPECT_EQ(frame->content_type, "image/jpeg");
  // Encoding on its own leaves sequence and capture_fps at 0; within the loop those values come
  // out as the publish count and the configured rate. captured_at is stamped from the clock's
  // epoch.
  EXPECT_EQ(frame->sequence, 0u);
  EXPECT_EQ(frame->capture_fps, 0u);
  EXPECT_EQ(frame->captured_at, static_cast<native_capture::u128>(FakeClock::kEpochMs));
  ASSERT_TRUE(frame->bytes);
  EXPECT_EQ(frame->byte_length, frame->bytes->size());
  // Capacity equal to size shows that no spare allocation is kept in the buffer.
  EXPECT_EQ(frame->bytes->capacity(), frame->bytes->size());
  auto decoded = capture_test::decode_jpeg(*frame->bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 960);
  EXPECT_EQ(decoded->height, 540);
  // Channel 1 of the decoded image must be near the source green of 180; the tolerance of 8 allows
  // for JPEG loss.
  EXPECT_NEAR(decoded->mean(1), 180, 8);
}

TEST(EncodeNativeFrame, KeepsNarrowImagesAndReportsEncoderFailures) {
  FakeClock clock;
  // Images narrower than the limit keep their size; they are never enlarged.
  auto kept = native_capture::encode_native_frame(solid_image(300, 200, 0, 0, 0), 960, clock);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->width, 300u);
  EXPECT_EQ(kept->height, 200u);
  // A max width of 0 still gives a 1x1 frame, so the output size never drops to zero.
  auto one = native_capture::encode_native_frame(solid_image(5, 5, 0, 0, 0), 0, clock);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->width, 1u);
  EXPECT_EQ(one->height, 1u);
  // A 4x4 image with no pixel bytes makes the encoder fail, and the error must carry the fixed
  // prefix.
  auto failed = native_capture::encode_native_frame(platform::Image{4, 4, {}}, 960, clock);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Impossible d’encoder la frame native : ")) << failed.error();
}

// A picture with detail in every channel.
platform::Image patterned(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel in RGBA order. Red ramps with x, green is a checkerboard of 7x5 cells,
  // and blue ramps with y and x, so a swapped channel or a skipped row changes the JPEG output.
  platform::Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 3);
      p[1] = static_cast<std::uint8_t>((x / 7 + y / 5) % 2 ? 220 : 30);
      p[2] = static_cast<std::uint8_t>(y * 5 + x);
      p[3] = static_cast<std::uint8_t>(x);  // ignored: the JPEG has no alpha
    }
  }
  return image;
}

TEST(EncodeNativeFrame, ScreenPixelsAreEncodedInTheirOwnOrderToTheSameJpeg) {
  FakeClock clock;
  const platform::Image rgba = patterned(640, 360);
  // The same picture with its channels in BGRA order.
  const platform::Image bgrx = with_format(rgba, platform::PixelFormat::kBgra);
  // The same BGRX rows 64 bytes apart, as a grabber with padded rows gives them.
  std::vector<std::uint8_t> padded(std::size_t{640 * 4 + 64} * 360, 0xEE);
  // Only the 640×4 pixel bytes of each row are copied. The 64 padding bytes stay 0xEE, so output
  // would differ if the encoder read past a row's width.
  for (std::size_t row = 0; row < 360; ++row) {
    std::memcpy(&padded[row * (640 * 4 + 64)], &bgrx.pixels[row * 640 * 4], 640 * 4);
  }
  // The fields are data, byte size, width, height, stride and format; the stride is 2624 bytes per
  // row.
  const platform::ImageView strided{padded.data(), padded.size(), 640,
                                    360,           640 * 4 + 64,  platform::PixelFormat::kBgra};
  // The widths cover a limit above the source width, one equal to it, and one at half of it.
  for (std::uint32_t max_width : {960u, 640u, 320u}) {
    auto expected = native_capture::encode_native_frame(rgba, max_width, clock);
    ASSERT_TRUE(expected.has_value());
    for (const platform::ImageView& view : {platform::ImageView(bgrx), strided}) {
      auto frame = native_capture::encode_native_frame(view, max_width, clock);
      ASSERT_TRUE(frame.has_value()) << frame.error();
      EXPECT_EQ(frame->width, expected->width);
      // Byte-identical output means the encoder reads channels according to the view's format and
      // skips the stride padding.
      EXPECT_EQ(*frame->bytes, *expected->bytes) << "max width " << max_width << ", stride " << view.stride;
    }
  }
  // The share thumbnail is checked both without a width limit and with a limit of 320.
  for (std::optional<std::uint32_t> max_width :
       {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(320)}) {
    auto expected = native_capture::encode_share_thumbnail(rgba, max_width);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(native_capture::encode_share_thumbnail(strided, max_width), expected);
  }
}

TEST(UseSourceImage, NamesTheKindInItsErrors) {
  FakeScreenCapture library;
  library.monitors.push_back({.screenshot = capture_test::fails("a")});
  library.windows.push_back({.screenshot = capture_test::fails("b")});
  // The base handles address the first monitor and the first window of the fake.
  native_capture::CaptureTarget monitor{platform::MonitorHandle{FakeScreenCapture::kMonitorBase}};
  native_capture::CaptureTarget window{platform::WindowHandle{FakeScreenCapture::kWindowBase}};
  bool used = false;
  auto use = [&](const platform::ImageView&) { used = true; };
  // The error names the kind — "écran" for a monitor, "fenêtre" for a window — followed by the
  // fake's own message.
  EXPECT_EQ(native_capture::use_source_image(library, monitor, use).error(),
            "Impossible de capturer cet écran : a");
  EXPECT_EQ(native_capture::use_source_image(library, window, use).error(),
            "Impossible de capturer cette fenêtre : b");
  // The callback never runs when the screenshot fails.
  EXPECT_FALSE(used);
}

}  // namespace
