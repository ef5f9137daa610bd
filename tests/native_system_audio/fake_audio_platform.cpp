/*
 * Implements the scripted fakes. FakeAudioPlatform opens a FakeSystem, which opens FakeLoopback
 * clients, which in turn hand out a FakeEvent and a FakeCapture. All of them share one
 * FakeAudioLog through shared_ptr and touch it only under its mutex. After changing what a test
 * waits on, they notify `changed`, which wakes wait_released and wait_stops. Each set-up call
 * checks failing_step and returns failure_text when it names that call. Packets that the test
 * pushes are consumed, oldest first, by the capture client.
 */
#include "fake_audio_platform.hpp"

#include <thread>

namespace system_audio_test {
namespace {

using platform::PcmFormat;

class FakeEvent final : public platform::AudioReadyEvent {
 public:
  explicit FakeEvent(std::shared_ptr<FakeAudioLog> log) : log_(std::move(log)) {}
  bool wait_for(std::chrono::milliseconds timeout) override {
    // Counts the wait and notifies before blocking, so wait_released can see that a wait began
    // after the last release.
    std::unique_lock hold(log_->mutex);
    ++log_->waits;
    log_->changed.notify_all();
    // Nothing here is consumed or reset, so it stays true while a packet is queued or a failure is
    // scripted.
    return log_->changed.wait_for(hold, timeout, [&] {
      return !log_->packets.empty() || log_->packet_size_failure || log_->packet_read_failure;
    });
  }

 private:
  std::shared_ptr<FakeAudioLog> log_;
};

class FakeCapture final : public platform::AudioCaptureClient {
 public:
  FakeCapture(std::shared_ptr<FakeAudioLog> log, std::uint32_t block_align)
      : log_(std::move(log)), block_align_(block_align) {}

  std::expected<std::uint32_t, std::string> next_packet_frames() override {
    std::lock_guard hold(log_->mutex);
    if (log_->packet_size_failure) return std::unexpected(*log_->packet_size_failure);
    if (log_->packets.empty()) return 0u;
    // Integer division drops a partial frame, for example 10 bytes with a block_align of 4 give 2
    // frames.
    return static_cast<std::uint32_t>(log_->packets.front().size() / block_align_);
  }

  std::expected<platform::AudioPacket, std::string> read_packet() override {
    std::lock_guard hold(log_->mutex);
    if (log_->packet_read_failure) return std::unexpected(*log_->packet_read_failure);
    // The bytes move into held_, so the returned pointer stays valid until release_packet clears
    // them or the next read replaces them.
    held_ = std::move(log_->packets.front());
    log_->packets.pop_front();
    return platform::AudioPacket{held_.data(), static_cast<std::uint32_t>(held_.size() / block_align_)};
  }

  std::expected<void, std::string> release_packet(std::uint32_t) override {
    {
      std::lock_guard hold(log_->mutex);
      ++log_->released_packets;
      // Marks how many waits had begun at this release, which wait_released compares against.
      log_->waits_at_release = log_->waits;
      held_.clear();
    }
    // Notifies after the lock is released, so woken waiters do not block on the mutex at once.
    log_->changed.notify_all();
    return {};
  }

 private:
  std::shared_ptr<FakeAudioLog> log_;
  std::uint32_t block_align_;
  std::vector<std::uint8_t> held_;
};

class FakeLoopback final : public platform::LoopbackClient {
 public:
  explicit FakeLoopback(std::shared_ptr<FakeAudioLog> log) : log_(std::move(log)) {}

  std::expected<void, std::string> initialize(const PcmFormat& format) override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard hold(log_->mutex);
      // The format is recorded even if this step is scripted to fail.
      log_->format = format;
      delay = log_->setup_delay;
    }
    // Sleeps outside the lock, so the test can read the log while the set-up is held back.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // Sets the frame size that capture_client() passes on; until this call it stays 4.
    block_align_ = format.block_align();
    return step(SetupStep::kInitialize);
  }
  std::expected<std::shared_ptr<platform::AudioReadyEvent>, std::string> ready_event() override {
    if (auto failed = step(SetupStep::kEvent); !failed) return std::unexpected(failed.error());
    return std::make_shared<FakeEvent>(log_);
  }
  std::expected<std::unique_ptr<platform::AudioCaptureClient>, std::string> capture_client() override {
    if (auto failed = step(SetupStep::kCapture); !failed) return std::unexpected(failed.error());
    return std::make_unique<FakeCapture>(log_, block_align_);
  }
  std::expected<void, std::string> start() override {
    // A failed start does not count toward starts.
    if (auto failed = step(SetupStep::kStart); !failed) return failed;
    std::lock_guard hold(log_->mutex);
    ++log_->starts;
    return {};
  }
  std::expected<void, std::string> stop() override {
    {
      std::lock_guard hold(log_->mutex);
      ++log_->stops;
    }
    // Stop always succeeds and wakes wait_stops.
    log_->changed.notify_all();
    return {};
  }

 private:
  std::expected<void, std::string> step(SetupStep which) {
    std::lock_guard hold(log_->mutex);
    if (log_->failing_step == which) return std::unexpected(log_->failure_text);
    return {};
  }

  std::shared_ptr<FakeAudioLog> log_;
  std::uint32_t block_align_ = 4;
};

class FakeSystem final : public platform::AudioSystem {
 public:
  explicit FakeSystem(std::shared_ptr<FakeAudioLog> log) : log_(std::move(log)) {}
  ~FakeSystem() override {
    std::lock_guard hold(log_->mutex);
    // Does not notify, so a test reads this count directly rather than waiting on it.
    ++log_->systems_closed;
  }
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  std::expected<std::vector<platform::PlaybackSession>, std::string> default_output_sessions() override {
    std::lock_guard hold(log_->mutex);
    return log_->sessions;
  }
  std::expected<std::unique_ptr<platform::LoopbackClient>, std::string> open_process_loopback_excluding(
      std::uint32_t target) override {
    std::lock_guard hold(log_->mutex);
    // The target is recorded before the failure check, so a test sees it even when opening fails.
    log_->excluded_target = target;
    if (log_->failing_step == SetupStep::kProcessLoopback) return std::unexpected(log_->failure_text);
    ++log_->loops_opened;
    return std::make_unique<FakeLoopback>(log_);
  }
  std::expected<std::unique_ptr<platform::LoopbackClient>, std::string> open_default_output_loopback()
      override {
    std::lock_guard hold(log_->mutex);
    // Likewise recorded before the scripted failure can return.
    log_->opened_output_loopback = true;
    if (log_->failing_step == SetupStep::kOutputLoopback) return std::unexpected(log_->failure_text);
    ++log_->loops_opened;
    return std::make_unique<FakeLoopback>(log_);
  }

 private:
  std::shared_ptr<FakeAudioLog> log_;
};

}  // namespace

FakeAudioPlatform::FakeAudioPlatform() : log_(std::make_shared<FakeAudioLog>()) {}

std::expected<std::unique_ptr<platform::AudioSystem>, std::string> FakeAudioPlatform::open_thread_audio() {
  std::lock_guard hold(log_->mutex);
  // Failing here means no connection is made, so systems_closed does not change.
  if (log_->failing_step == SetupStep::kThread) return std::unexpected(log_->failure_text);
  return std::make_unique<FakeSystem>(log_);
}

void FakeAudioPlatform::push_packet(std::vector<std::uint8_t> bytes) {
  {
    std::lock_guard hold(log_->mutex);
    log_->packets.push_back(std::move(bytes));
  }
  log_->changed.notify_all();
}

bool FakeAudioPlatform::wait_released(int count, std::chrono::milliseconds bound) {
  std::unique_lock hold(log_->mutex);
  return log_->changed.wait_for(
      hold, bound, [&] { return log_->released_packets >= count && log_->waits > log_->waits_at_release; });
}

bool FakeAudioPlatform::wait_stops(int count, std::chrono::milliseconds bound) {
  std::unique_lock hold(log_->mutex);
  return log_->changed.wait_for(hold, bound, [&] { return log_->stops >= count; });
}

std::vector<std::uint8_t> numbered_frames(std::uint32_t first, std::uint32_t frames, std::uint16_t channels) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::size_t{frames} * channels * 2);
  // Each frame's number is written once per channel as two little-endian bytes. For example, first
  // 258, one frame, two channels gives 02 01 02 01.
  for (std::uint32_t frame = first; frame < first + frames; ++frame) {
    for (std::uint16_t channel = 0; channel < channels; ++channel) {
      bytes.push_back(static_cast<std::uint8_t>(frame & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((frame >> 8) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace system_audio_test
