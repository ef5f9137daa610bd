#pragma once
// A one-shot channel that carries the recording thread's set-up outcome to the
// start command, which waits on it with a time-out.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace native_system_audio {

// Success, or the failure sentence.
using SetupOutcome = std::expected<void, std::string>;

namespace detail {
struct SetupReplySlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<SetupOutcome> outcome;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class SetupReplySender {
 public:
  explicit SetupReplySender(std::shared_ptr<detail::SetupReplySlot> slot) : slot_(std::move(slot)) {}
  SetupReplySender(SetupReplySender&&) noexcept = default;
  SetupReplySender& operator=(SetupReplySender&&) = delete;
  SetupReplySender(const SetupReplySender&) = delete;
  SetupReplySender& operator=(const SetupReplySender&) = delete;
  ~SetupReplySender();

  // Delivers the outcome; false when the receiver is gone or one was sent already.
  bool send(SetupOutcome outcome);

 private:
  std::shared_ptr<detail::SetupReplySlot> slot_;
};

class SetupReplyReceiver {
 public:
  explicit SetupReplyReceiver(std::shared_ptr<detail::SetupReplySlot> slot) : slot_(std::move(slot)) {}
  SetupReplyReceiver(SetupReplyReceiver&&) noexcept = default;
  SetupReplyReceiver& operator=(SetupReplyReceiver&&) = delete;
  SetupReplyReceiver(const SetupReplyReceiver&) = delete;
  SetupReplyReceiver& operator=(const SetupReplyReceiver&) = delete;
  ~SetupReplyReceiver();

  // The outcome, or nothing after the time-out or once the sender is gone without one.
  std::optional<SetupOutcome> wait_for(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<detail::SetupReplySlot> slot_;
};

struct SetupReplyChannel {
  SetupReplySender sender;
  SetupReplyReceiver receiver;
};

SetupReplyChannel make_setup_reply_channel();

}  // namespace native_system_audio
