/*
 * Implements the one-shot set-up channel. Both ends share one slot guarded by its mutex. The
 * sender stores at most one outcome and wakes the waiter. Each end marks its departure in its
 * destructor, so the waiter stops waiting early and a later send is refused.
 */
#include "native_system_audio/setup_reply.hpp"

#include <utility>

namespace native_system_audio {

SetupReplySender::~SetupReplySender() {
  // A moved-from sender has no slot and does nothing.
  if (!slot_) return;
  {
    std::lock_guard hold(slot_->mutex);
    slot_->sender_gone = true;
  }
  // Waking on sender_gone lets a waiter return nothing at once rather than sit out the whole
  // time-out.
  slot_->changed.notify_all();
}

bool SetupReplySender::send(SetupOutcome outcome) {
  if (!slot_) return false;
  {
    std::lock_guard hold(slot_->mutex);
    if (slot_->receiver_gone || slot_->sent) return false;
    slot_->sent = true;
    slot_->outcome = std::move(outcome);
  }
  slot_->changed.notify_all();
  return true;
}

SetupReplyReceiver::~SetupReplyReceiver() {
  if (!slot_) return;
  std::lock_guard hold(slot_->mutex);
  slot_->receiver_gone = true;
}

std::optional<SetupOutcome> SetupReplyReceiver::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock hold(slot_->mutex);
  slot_->changed.wait_for(hold, timeout, [&] { return slot_->outcome.has_value() || slot_->sender_gone; });
  if (!slot_->outcome) return std::nullopt;
  // exchange empties the slot, so a second call cannot get the same outcome.
  return std::exchange(slot_->outcome, std::nullopt);
}

SetupReplyChannel make_setup_reply_channel() {
  auto slot = std::make_shared<detail::SetupReplySlot>();
  return SetupReplyChannel{SetupReplySender(slot), SetupReplyReceiver(slot)};
}

}  // namespace native_system_audio
