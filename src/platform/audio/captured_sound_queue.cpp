/*
 * A bounded byte queue between the sound server's thread, which appends, and the recording thread,
 * which takes whole frames as packets; one mutex guards both sides. A packet is copied into a
 * separate held buffer, so later appends and trimming cannot move the bytes the reader holds, and
 * only one packet may be out at a time. The ready event is signalled once a whole frame waits. A
 * failure is kept and wakes the reader, which sees it on its next call.
 */
#include "platform/audio/captured_sound_queue.hpp"

#include <algorithm>
#include <utility>

namespace platform {

// Block align is raised to at least 1, and the cap is rounded down to whole frames but kept at one
// frame or more: with block align 4, a cap of 10 gives 8 and a cap of 2 gives 4.
CapturedSoundQueue::CapturedSoundQueue(std::uint32_t block_align, std::size_t max_bytes)
    : block_align_(std::max<std::uint32_t>(block_align, 1)),
      max_bytes_(std::max<std::size_t>(max_bytes - max_bytes % block_align_, block_align_)) {}

void CapturedSoundQueue::set_event(std::shared_ptr<AutoResetEvent> event) {
  std::lock_guard hold(mutex_);
  event_ = std::move(event);
}

void CapturedSoundQueue::append(const std::uint8_t* data, std::size_t size) {
  std::lock_guard hold(mutex_);
  pending_.insert(pending_.end(), data, data + size);
  appended_locked();
}

void CapturedSoundQueue::append_silence(std::size_t size) {
  std::lock_guard hold(mutex_);
  pending_.resize(pending_.size() + size, 0);
  appended_locked();
}

void CapturedSoundQueue::appended_locked() {
  if (pending_.size() > max_bytes_) {
    std::size_t excess = pending_.size() - max_bytes_;
    // The amount dropped is rounded up to whole frames so pending_ still starts on a frame
    // boundary: an excess of 5 with block align 4 becomes 8.
    excess += (block_align_ - excess % block_align_) % block_align_;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(excess));
  }
  if (event_ && pending_.size() >= block_align_) event_->signal();
}

void CapturedSoundQueue::clear() {
  std::lock_guard hold(mutex_);
  pending_.clear();
}

void CapturedSoundQueue::fail(std::string error) {
  std::shared_ptr<AutoResetEvent> event;
  {
    std::lock_guard hold(mutex_);
    if (!error_) error_ = std::move(error);
    event = event_;
  }
  if (event) event->signal();
}

std::expected<std::uint32_t, std::string> CapturedSoundQueue::next_packet_frames() {
  std::lock_guard hold(mutex_);
  if (error_) return std::unexpected(*error_);
  return static_cast<std::uint32_t>(pending_.size() / block_align_);
}

std::expected<AudioPacket, std::string> CapturedSoundQueue::read_packet() {
  std::lock_guard hold(mutex_);
  if (error_) return std::unexpected(*error_);
  if (!held_.empty()) return std::unexpected(std::string("previous packet not released"));
  const std::size_t whole = pending_.size() - pending_.size() % block_align_;
  held_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
  return AudioPacket{held_.data(), static_cast<std::uint32_t>(whole / block_align_)};
}

std::expected<void, std::string> CapturedSoundQueue::release_packet(std::uint32_t frames) {
  std::lock_guard hold(mutex_);
  if (std::size_t{frames} * block_align_ != held_.size()) {
    return std::unexpected(std::string("released frames do not match the packet"));
  }
  held_.clear();
  return {};
}

}  // namespace platform
