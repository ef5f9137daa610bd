/*
 * Tests how delivered frames become published ones. new_capture_handler binds a LatestFrame slot,
 * a width limit, a flag and a FakeClock. on_frame_arrived reads a frame's packed pixels,
 * downscales them when they are wider than the limit, and publishes them with a sequence number, a
 * timestamp and a delivery rate, which the tests read back through slot->read(). Frames come from
 * coordinate_pixels, so every output pixel decodes to the source column and row it was copied
 * from, and is checked against nearest-pixel sampling in 32.32 fixed point.
 */
#include <gtest/gtest.h>

#include <span>

#include "fake_clock.hpp"
#include "fake_frame.hpp"
#include "native_capture/downscale.hpp"
#include "native_capture/frame_handler.hpp"

namespace {

using namespace std::chrono_literals;
using capture_test::coordinate_pixels;
using capture_test::FakeClock;
using capture_test::FakeFrame;
using native_capture::new_capture_handler;
using native_capture::on_frame_arrived;

struct Decoded {
  std::uint32_t x, y;
};
// Inverse of coordinate_pixels for one pixel of a packed buffer that is width pixels wide: it
// rebuilds the 16-bit column from bytes 0 and 1 and the row from bytes 2 and 3.
Decoded coordinates_at(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t x,
                       std::uint32_t y) {
  const std::uint8_t* p = &bytes[(std::size_t{y} * width + x) * 4];
  return {p[0] | (std::uint32_t{p[1]} << 8), p[2] | (std::uint32_t{p[3]} << 8)};
}

struct DownscaleCase {
  std::uint32_t width, height, max_width, expected_width, expected_height;
};

class Downscale : public testing::TestWithParam<DownscaleCase> {};

TEST_P(Downscale, PublishesTheTargetSizeWithNearestSourcePixels) {
  const DownscaleCase& c = GetParam();
  FakeClock clock;
  auto slot = std::make_shared<native_capture::LatestFrame>();
  auto handler = new_capture_handler(slot, c.max_width, true, clock);
  FakeFrame frame(c.width, c.height, coordinate_pixels(c.width, c.height));
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  auto published = slot->read();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->width, c.expected_width);
  EXPECT_EQ(published->height, c.expected_height);
  EXPECT_EQ(published->byte_length, std::uint64_t{c.expected_width} * c.expected_height * 4);
  ASSERT_EQ(published->bytes->size(), published->byte_length);
  EXPECT_EQ(published->content_type, "application/x-telvanor-bgra");
  // Column x of the output comes from floor(x * xstep / 2^32) of the source.
  const std::uint64_t xstep = (std::uint64_t{c.width} << 32) / c.expected_width;
  // Example: 1000 columns to 240 makes xstep 1000/240 of 2^32, so output column 1 samples source
  // column floor(4.17) = 4 and column 239 samples 995.
  const std::uint64_t ystep = (std::uint64_t{c.height} << 32) / c.expected_height;
  // Every pixel, so that a byte the downscale left unwritten shows.
  int mismatches = 0;
  for (std::uint32_t y = 0; y < c.expected_height; ++y) {
    for (std::uint32_t x = 0; x < c.expected_width && mismatches < 5; ++x) {
      Decoded at = coordinates_at(*published->bytes, c.expected_width, x, y);
      // The min keeps the expected position inside the source, and & 0xFFFF matches the 16 bits
      // that coordinate_pixels keeps per coordinate.
      bool same = at.x == (std::min<std::uint64_t>((x * xstep) >> 32, c.width - 1) & 0xFFFF) &&
                  at.y == (std::min<std::uint64_t>((y * ystep) >> 32, c.height - 1) & 0xFFFF);
      if (!same) ADD_FAILURE() << "pixel " << x << "," << y << " is " << at.x << "," << at.y;
      mismatches += same ? 0 : 1;
    }
  }
}

// Wider frames shrink to the limit, with the height scaled by the same ratio and rounded. 1000x333
// at 240 gives 333*240/1000 = 79.92, so 80; 999x3 at 241 gives 0.72, so 1. Frames at or under the
// limit, such as 1280 at 1280 or 641 at 1920, keep their size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Downscale,
    testing::Values(DownscaleCase{3840, 2160, 1920, 1920, 1080}, DownscaleCase{1000, 333, 240, 240, 80},
                    DownscaleCase{5000, 1, 240, 240, 1}, DownscaleCase{1921, 7, 1920, 1920, 7},
                    DownscaleCase{1280, 720, 1280, 1280, 720}, DownscaleCase{641, 480, 1920, 641, 480},
                    DownscaleCase{999, 3, 241, 241, 1}));

TEST(Downscale, WholeNumberColumnStepsTakeTheSamePixelsAsAnyOther) {
  // Halving and keeping the width take a quicker way through each row; other
  // widths leave a tail after the eight- and four-pixel steps.
  struct Size {
    std::uint32_t width, height, target_width, target_height;
  };
  const Size sizes[] = {
      {3840, 2160, 1920, 1080}, {18, 5, 9, 3},  {2, 1, 1, 1},       {16, 4, 8, 4},      {14, 9, 7, 2},
      {10, 4, 10, 2},           {7, 3, 7, 3},   {1921, 3, 1921, 1}, {3842, 2, 1921, 1}, {19, 4, 9, 4},
      {6000, 1, 3000, 1},       {26, 3, 13, 3}, {24, 2, 12, 1}};
  // Each size is checked with the same fixed-point rule as the parameterised test, so the quicker
  // paths must pick exactly the pixels the general one would.
  for (const Size& size : sizes) {
    auto out = native_capture::downscale_pixels(coordinate_pixels(size.width, size.height), size.width,
                                                size.height, size.target_width, size.target_height);
    ASSERT_EQ(out.size(), std::size_t{size.target_width} * size.target_height * 4);
    const std::uint64_t xstep = (std::uint64_t{size.width} << 32) / size.target_width;
    const std::uint64_t ystep = (std::uint64_t{size.height} << 32) / size.target_height;
    int mismatches = 0;
    for (std::uint32_t y = 0; y < size.target_height && mismatches < 5; ++y) {
      for (std::uint32_t x = 0; x < size.target_width && mismatches < 5; ++x) {
        Decoded at = coordinates_at(out, size.target_width, x, y);
        const bool same = at.x == (std::min<std::uint64_t>((x * xstep) >> 32, size.width - 1) & 0xFFFF) &&
                          at.y == (std::min<std::uint64_t>((y * ystep) >> 32, size.height - 1) & 0xFFFF);
        if (!same) {
          ADD_FAILURE() << size.width << "x" << size.height << " to " << size.target_width << "x"
                        << size.target_height << ": pixel " << x << "," << y << " is " << at.x << "," << at.y;
        }
        mismatches += same ? 0 : 1;
      }
    }
  }
}

// Nine columns to three is a step of exactly 3, so the outputs come from source columns 0, 3 and
// 6, the last output included.
TEST(Downscale, OddTargetWidthsCopyTheLastPixelToo) {
  auto out = native_capture::downscale_pixels(coordinate_pixels(9, 2), 9, 2, 3, 1);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(coordinates_at(out, 3, 0, 0).x, 0u);
  EXPECT_EQ(coordinates_at(out, 3, 1, 0).x, 3u);
  EXPECT_EQ(coordinates_at(out, 3, 2, 0).x, 6u);
}

// One byte short of 1000*333*4: the handler still succeeds and publishes the 240x80 target with
// every byte zero.
TEST(FrameHandler, ShortBufferGivesAnAllZeroFrameOfTheTargetSize) {
  FakeClock clock;
  auto slot = std::make_shared<native_capture::LatestFrame>();
  auto handler = new_capture_handler(slot, 240, true, clock);
  std::vector<std::uint8_t> short_pixels(1000 * 333 * 4 - 1, 0xAB);
  FakeFrame frame(1000, 333, short_pixels);
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  auto published = slot->read();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->width, 240u);
  EXPECT_EQ(published->height, 80u);
  EXPECT_EQ(*published->bytes, native_capture::PixelBytes(240 * 80 * 4, 0));
}

// One pixel wide is within the raised limit of 1, so no scaling happens and the twelve bytes are
// published as they came. No time has passed, so captured_at is exactly kEpochMs.
TEST(FrameHandler, FrameThatNeedsNoScalingIsPublishedAsPackedRows) {
  FakeClock clock;
  auto slot = std::make_shared<native_capture::LatestFrame>();
  auto handler = new_capture_handler(slot, 0, false, clock);  // 0 is raised to 1
  EXPECT_EQ(handler.max_width, 1u);
  FakeFrame frame(1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  auto published = slot->read();
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->content_type, "application/x-telvanor-rgba");
  EXPECT_EQ(*published->bytes, (native_capture::PixelBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(published->captured_at, static_cast<native_capture::u128>(FakeClock::kEpochMs));
}

// A failed pixel read returns the frame's text after a fixed prefix, and the slot stays empty.
TEST(FrameHandler, UnreadablePixelsEndTheCaptureWithTheSystemText) {
  FakeClock clock;
  auto slot = std::make_shared<native_capture::LatestFrame>();
  auto handler = new_capture_handler(slot, 1920, true, clock);
  FakeFrame frame(4, 4, coordinate_pixels(4, 4));
  frame.error = "BadMatch";
  auto result = on_frame_arrived(handler, frame);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Impossible de lire la frame Windows Graphics Capture : BadMatch");
  EXPECT_FALSE(slot->read().has_value());
}

// The sequence starts at 1. Once it is forced to UINT64_MAX - 1, the next frame reaches UINT64_MAX
// and later frames stay there rather than wrap to 0.
TEST(FrameHandler, SequenceCountsFromOneAndHoldsAtTheMaximum) {
  FakeClock clock;
  auto slot = std::make_shared<native_capture::LatestFrame>();
  auto handler = new_capture_handler(slot, 1920, true, clock);
  FakeFrame frame(2, 2, coordinate_pixels(2, 2));
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  EXPECT_EQ(slot->read()->sequence, 1u);
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  EXPECT_EQ(slot->read()->sequence, 2u);
  handler.sequence = UINT64_MAX - 1;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
    EXPECT_EQ(slot->read()->sequence, UINT64_MAX);
  }
}

// A poisoned slot drops the frame silently: on_frame_arrived still succeeds and read() finds
// nothing.
TEST(FrameHandler, PoisonedSlotDiscardsTheFrameWithoutAnError) {
  FakeClock clock;
  auto slot = std::make_shared<native_capture::LatestFrame>();
  slot->slot().poison();
  auto handler = new_capture_handler(slot, 1920, true, clock);
  FakeFrame frame(2, 2, coordinate_pixels(2, 2));
  EXPECT_TRUE(on_frame_arrived(handler, frame).has_value());
  EXPECT_FALSE(slot->read().has_value());
}

// The number of frames in the first window, the moment the last of them arrives, and the rate that
// must then be reported.
struct RateCase {
  int frames;
  std::chrono::milliseconds window;
  std::uint32_t expected_fps;
};

class DeliveryRate : public testing::TestWithParam<RateCase> {};

TEST_P(DeliveryRate, IsMeasuredOverWindowsOfThreeSeconds) {
  const RateCase& c = GetParam();
  FakeClock clock;
  auto slot = std::make_shared<native_capture::LatestFrame>();
  auto handler = new_capture_handler(slot, 1920, true, clock);
  FakeFrame frame(2, 2, coordinate_pixels(2, 2));
  // All but the last frame arrive before the window closes and report 0.
  auto gap = std::chrono::nanoseconds(2999ms) / c.frames;
  for (int i = 1; i < c.frames; ++i) {
    clock.advance(gap);
    ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
    ASSERT_EQ(slot->read()->capture_fps, 0u) << i;
  }
  // Places the last frame exactly at window after the clock's start, which closes the window since
  // every case is at least 3000 ms.
  clock.advance(c.window - clock.elapsed());
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  EXPECT_EQ(slot->read()->capture_fps, c.expected_fps);
  // The next window starts afresh and keeps the last measurement until it closes.
  clock.advance(1s);
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  EXPECT_EQ(slot->read()->capture_fps, c.expected_fps);
  clock.advance(2s);
  ASSERT_TRUE(on_frame_arrived(handler, frame).has_value());
  EXPECT_EQ(slot->read()->capture_fps, 1u);  // 2 frames over 3000 ms
}

// The rate is frames times 1000 over the window's length in milliseconds, rounded to nearest. 45
// over 3000 is 15; 31 over 3010 is 10.3, so 10; one frame over 3000 is 0.33, so 0; and the later 2
// over 3000 is 0.67, so 1.
INSTANTIATE_TEST_SUITE_P(Cases, DeliveryRate,
                         testing::Values(RateCase{45, 3000ms, 15}, RateCase{31, 3010ms, 10},
                                         RateCase{1, 3000ms, 0}, RateCase{200, 3999ms, 50},
                                         RateCase{3, 3000ms, 1}));

}  // namespace
