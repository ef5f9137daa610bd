// The hand-over of recorded sound from the sound server's thread to the recording thread.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/audio/captured_sound_queue.hpp"

namespace {

using namespace std::chrono_literals;

// Copies frames × 4 bytes, so it suits only queues built with 4-byte frames. It then releases
// exactly the frames it read.
std::vector<std::uint8_t> packet_of(platform::CapturedSoundQueue& queue) {
  auto packet = queue.read_packet();
  EXPECT_TRUE(packet);
  std::vector<std::uint8_t> bytes(packet->data, packet->data + packet->frames * 4u);
  EXPECT_TRUE(queue.release_packet(packet->frames));
  return bytes;
}

TEST(CapturedSoundQueue, HandsOutWholeFramesOnly) {
  // Frames of 4 bytes and a bound of 1000, so nothing is dropped here.
  platform::CapturedSoundQueue queue(4, 1000);
  std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6};
  queue.append(bytes.data(), bytes.size());
  // Of six bytes only one whole frame is ready; the two bytes left over wait for the rest of their
  // frame.
  EXPECT_EQ(queue.next_packet_frames().value(), 1u);
  EXPECT_EQ(packet_of(queue), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  std::vector<std::uint8_t> rest{7, 8};
  queue.append(rest.data(), rest.size());
  // The expected packet shows this as four zero bytes, one frame.
  queue.append_silence(4);
  EXPECT_EQ(queue.next_packet_frames().value(), 2u);
  EXPECT_EQ(packet_of(queue), (std::vector<std::uint8_t>{5, 6, 7, 8, 0, 0, 0, 0}));
  // After the release, nothing is left over.
  EXPECT_EQ(queue.next_packet_frames().value(), 0u);
}

TEST(CapturedSoundQueue, DropsTheOldestFramesBeyondItsBound) {
  // A bound of 8 holds two 4-byte frames, so of the three frames appended the first one is
  // dropped.
  platform::CapturedSoundQueue queue(4, 8);
  std::vector<std::uint8_t> bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  queue.append(bytes.data(), bytes.size());
  EXPECT_EQ(packet_of(queue), (std::vector<std::uint8_t>{2, 2, 2, 2, 3, 3, 3, 3}));
}

TEST(CapturedSoundQueue, SignalsItsEventAndReportsAFailure) {
  platform::CapturedSoundQueue queue(2, 100);
  auto event = std::make_shared<platform::AutoResetEvent>();
  queue.set_event(event);
  // Not signalled before any sound arrives.
  EXPECT_FALSE(event->wait_for(1ms));
  std::vector<std::uint8_t> bytes{1, 2};
  queue.append(bytes.data(), bytes.size());
  EXPECT_TRUE(event->wait_for(1s));
  EXPECT_FALSE(event->wait_for(1ms));  // auto-reset
  queue.fail("Connection terminated");
  EXPECT_TRUE(event->wait_for(1s));
  // After a failure, both the size query and the read report the failure text in place of data.
  EXPECT_EQ(queue.next_packet_frames().error(), "Connection terminated");
  EXPECT_EQ(queue.read_packet().error(), "Connection terminated");
}

}  // namespace
