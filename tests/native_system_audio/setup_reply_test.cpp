// The one-shot channel of the recording thread's set-up outcome.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "native_system_audio/setup_reply.hpp"

namespace {

using namespace std::chrono_literals;
using native_system_audio::make_setup_reply_channel;

// The first send reaches the waiting receiver and returns true. A second send on the same channel
// returns false, so only one outcome is delivered.
TEST(SetupReply, CarriesOneOutcome) {
  auto [sender, receiver] = make_setup_reply_channel();
  std::thread thread([sender = std::move(sender)]() mutable {
    EXPECT_TRUE(sender.send(std::unexpected(std::string("échec"))));
    EXPECT_FALSE(sender.send({}));
  });
  auto outcome = receiver.wait_for(5s);
  thread.join();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->error(), "échec");
}

// Destroying the sender inside the block without sending ends the wait with nullopt instead of an
// outcome.
TEST(SetupReply, SenderGoneWithoutOutcomeEndsTheWait) {
  auto channel = make_setup_reply_channel();
  { auto gone = std::move(channel.sender); }
  EXPECT_EQ(channel.receiver.wait_for(5s), std::nullopt);
}

// With the receiver destroyed, send reports false rather than delivering.
TEST(SetupReply, SendingAfterTheReceiverIsGoneIsIgnored) {
  auto channel = make_setup_reply_channel();
  { auto gone = std::move(channel.receiver); }
  EXPECT_FALSE(channel.sender.send({}));
}

}  // namespace
