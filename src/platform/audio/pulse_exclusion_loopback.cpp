#include "platform/audio/pulse_exclusion_loopback.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "platform/audio/captured_sound_queue.hpp"
#include "platform/audio/pcm_mixer.hpp"
#include "platform/audio/proc_process_table.hpp"
#include "platform/audio/pulse_format.hpp"
#include "platform/audio/pulse_record_stream.hpp"

namespace platform {
namespace {

constexpr std::uint32_t kQueuedSeconds = 1;
constexpr pa_usec_t kMixPeriod = 10 * PA_USEC_PER_MSEC;
// How far each stream is held back so that its fragments arrive in time.
constexpr std::uint32_t kJitterMillis = 40;
// Beyond this a stream has drifted ahead of the mixing clock and is cut back.
constexpr std::uint32_t kMaxBacklogMillis = 250;

std::optional<std::uint32_t> stream_process_id(const pa_sink_input_info& info) {
  const char* value =
      info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (value == nullptr) return std::nullopt;
  auto id = base::parse_u64(value);
  if (!id || *id == 0 || *id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

// Per channel of the recorded format, what the sink does to a stream's sound
// before its monitor (the whole mix) sees it. A stream's own monitor is taken
// before the sink's volume, so the mix applies it itself.
struct SinkLevel {
  std::vector<double> gains;
};

SinkLevel sink_level(const pa_sink_info& sink, const pa_channel_map& recorded) {
  SinkLevel level;
  level.gains.assign(recorded.channels, 1.0);
  // A hardware volume or mute acts after the monitor, which the whole mix does not hear either.
  if (sink.mute != 0 && (sink.flags & PA_SINK_HW_MUTE_CTRL) == 0) {
    level.gains.assign(recorded.channels, 0.0);
    return level;
  }
  if ((sink.flags & PA_SINK_HW_VOLUME_CTRL) != 0) return level;
  pa_cvolume volume = sink.volume;
  if (!pa_cvolume_valid(&volume)) return level;
  if (pa_channel_map_valid(&sink.channel_map) && sink.channel_map.channels == volume.channels) {
    pa_cvolume_remap(&volume, &sink.channel_map, &recorded);
  }
  if (volume.channels != recorded.channels)
    pa_cvolume_set(&volume, recorded.channels, pa_cvolume_avg(&sink.volume));
  for (std::uint8_t channel = 0; channel < recorded.channels; ++channel) {
    level.gains[channel] = pa_sw_volume_to_linear(volume.values[channel]);
  }
  return level;
}

bool is_unity(const SinkLevel& level) {
  return std::ranges::all_of(level.gains, [](double gain) { return gain == 1.0; });
}

// The module that made a stream itself, if any. A client's stream names as
// owner the protocol module the client speaks through, which carries nothing.
std::uint32_t module_of(std::uint32_t client, std::uint32_t owner_module) {
  return client == PA_INVALID_INDEX ? owner_module : PA_INVALID_INDEX;
}

class PulseExclusionLoopback final : public LoopbackClient {
 public:
  PulseExclusionLoopback(PulseConnection& connection, std::uint32_t excluded_tree)
      : connection_(connection), excluded_tree_(excluded_tree) {}

  ~PulseExclusionLoopback() override {
    PulseConnection::Lock lock(connection_);
    pa_context_set_subscribe_callback(connection_.context(), nullptr, nullptr);
    stop_clock();
    for (pa_operation* operation : operations_) {
      pa_operation_cancel(operation);
      pa_operation_unref(operation);
    }
    tracked_.clear();
  }

  // Follows playback streams from now on.
  std::expected<void, std::string> subscribe() {
    PulseConnection::Lock lock(connection_);
    pa_context_set_subscribe_callback(connection_.context(), on_event, this);
    PulseSuccess result{&connection_};
    auto mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK |
                                            PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    auto done =
        connection_.await(pa_context_subscribe(connection_.context(), mask, PulseSuccess::callback, &result));
    if (!done) return done;
    if (result.success == 0) return std::unexpected(connection_.error_text());
    return {};
  }

  std::expected<void, std::string> initialize(const PcmFormat& format) override {
    auto pulse_format = to_pulse_format(format);
    if (!pulse_format) return std::unexpected(pulse_format.error());
    PulseConnection::Lock lock(connection_);
    format_ = *pulse_format;
    rate_ = format.sample_rate;
    queue_ = std::make_shared<CapturedSoundQueue>(
        format.block_align(), std::size_t{format.sample_rate} * format.block_align() * kQueuedSeconds);
    mixer_.emplace(format.channels, format.sample_rate * kJitterMillis / 1000,
                   format.sample_rate * kMaxBacklogMillis / 1000);
    initialized_ = true;
    // Sinks, sources and recordings first, so that every stream is scaled from
    // its first packet and a stream that carries a sink is known as one.
    pa_context* context = connection_.context();
    if (auto done = connection_.await(pa_context_get_sink_info_list(context, on_sink, this)); !done)
      return done;
    if (auto done = connection_.await(pa_context_get_source_info_list(context, on_source, this)); !done) {
      return done;
    }
    if (auto done =
            connection_.await(pa_context_get_source_output_info_list(context, on_source_output, this));
        !done) {
      return done;
    }
    return connection_.await(pa_context_get_sink_input_info_list(connection_.context(), on_input, this));
  }

  std::expected<std::shared_ptr<AudioReadyEvent>, std::string> ready_event() override {
    if (!queue_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    auto event = std::make_shared<AutoResetEvent>();
    queue_->set_event(event);
    return event;
  }

  std::expected<std::unique_ptr<AudioCaptureClient>, std::string> capture_client() override {
    if (!queue_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    return std::make_unique<QueueCaptureClient>(queue_);
  }

  std::expected<void, std::string> start() override {
    PulseConnection::Lock lock(connection_);
    if (!mixer_) return std::unexpected(std::string(pa_strerror(PA_ERR_BADSTATE)));
    if (!connection_.ready()) return std::unexpected(connection_.error_text());
    mixer_->clear();
    started_at_ = pa_rtclock_now();
    frames_mixed_ = 0;
    clock_ = pa_context_rttime_new(connection_.context(), started_at_ + kMixPeriod, on_clock, this);
    if (clock_ == nullptr) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
    return {};
  }

  std::expected<void, std::string> stop() override {
    PulseConnection::Lock lock(connection_);
    stop_clock();
    return {};
  }

 private:
  struct Tracked {
    std::unique_ptr<PulseRecordStream> stream;
    int input = 0;
    std::uint32_t sink = PA_INVALID_INDEX;
    std::uint32_t owner_module = PA_INVALID_INDEX;
  };

  struct Recording {
    std::uint32_t owner_module = PA_INVALID_INDEX;
    std::uint32_t source = PA_INVALID_INDEX;
  };

  void stop_clock() {
    if (clock_ == nullptr) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(connection_.loop());
    api->time_free(clock_);
    clock_ = nullptr;
  }

  void keep(pa_operation* operation) {
    if (operation != nullptr) operations_.push_back(operation);
  }

  void forget_finished_operations() {
    std::erase_if(operations_, [](pa_operation* operation) {
      if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(operation);
      return true;
    });
  }

  void untrack(std::uint32_t index) {
    auto found = tracked_.find(index);
    if (found == tracked_.end()) return;
    mixer_->remove_input(found->second.input);
    tracked_.erase(found);
  }

  // Whether the streams of `module` carry the sound of a sink: a filter or
  // virtual sink's own output (remap, combine, echo-cancel own the sink they
  // feed from), or a loopback that records a sink's monitor. Those streams are
  // left out: the streams that play into that sink are recorded themselves.
  bool carries_a_sink(std::uint32_t module) const {
    if (module == PA_INVALID_INDEX) return false;
    for (const auto& [sink, owner] : sink_owners_) {
      if (owner == module) return true;
    }
    for (const auto& [index, recording] : recordings_) {
      if (recording.owner_module != module) continue;
      auto source = source_monitors_.find(recording.source);
      if (source != source_monitors_.end() && source->second != PA_INVALID_INDEX) return true;
    }
    return false;
  }

  // What the server told later can show a recorded stream to carry a sink.
  void drop_carriers() {
    std::vector<std::uint32_t> carriers;
    for (const auto& [index, tracked] : tracked_) {
      if (carries_a_sink(tracked.owner_module)) carriers.push_back(index);
    }
    for (std::uint32_t index : carriers) {
      untrack(index);
      excluded_.insert(index);
    }
  }

  // A playback stream appeared or changed: record it unless it belongs to the
  // excluded tree, carries a sink or is recorded already.
  void consider(const pa_sink_input_info& info) {
    if (!initialized_ || excluded_.contains(info.index)) return;
    if (auto found = tracked_.find(info.index); found != tracked_.end()) {
      found->second.sink = info.sink;
      if (!found->second.stream->ended()) return;
      untrack(info.index);  // its monitor ended, as when the stream moved to another output
    }
    auto process = stream_process_id(info);
    const std::uint32_t module = module_of(info.client, info.owner_module);
    if ((process && is_in_process_tree(*process, excluded_tree_)) || carries_a_sink(module)) {
      excluded_.insert(info.index);
      return;
    }
    int input = mixer_->add_input();
    PcmMixer* mixer = &*mixer_;
    const std::uint32_t index = info.index;
    PulseRecordStream::Handlers handlers{
        [this, mixer, input, index](const std::uint8_t* data, std::size_t size) {
          if (clock_ == nullptr) return;
          const SinkLevel* level = level_of(index);
          if (level == nullptr || is_unity(*level)) {
            mixer->push(input, {data, size});
            return;
          }
          scale_pcm({data, size}, level->gains, scaled_);
          mixer->push(input, scaled_);
        },
        [this, mixer, input](std::size_t size) {
          if (clock_ == nullptr) return;
          silence_.assign(size, 0);
          mixer->push(input, silence_);
        },
        nullptr,
    };
    auto stream = PulseRecordStream::create(connection_, format_, "Telvanor system audio (stream)",
                                            info.index, std::move(handlers));
    // A stream that cannot be recorded (it may be gone already) is left out of the mix.
    if (!stream || !(*stream)->connect(std::string(), false)) {
      mixer_->remove_input(input);
      return;
    }
    tracked_[info.index] = Tracked{std::move(*stream), input, info.sink, module};
  }

  const SinkLevel* level_of(std::uint32_t sink_input) const {
    auto tracked = tracked_.find(sink_input);
    if (tracked == tracked_.end()) return nullptr;
    auto level = sink_levels_.find(tracked->second.sink);
    return level == sink_levels_.end() ? nullptr : &level->second;
  }

  void mix_due_frames() {
    forget_finished_operations();
    std::vector<std::uint32_t> ended;
    for (const auto& [index, tracked] : tracked_) {
      if (tracked.stream->ended()) ended.push_back(index);
    }
    for (std::uint32_t index : ended) untrack(index);
    if (!connection_.ready()) {
      queue_->fail(connection_.error_text());
      return;
    }
    const pa_usec_t elapsed = pa_rtclock_now() - started_at_;
    const std::uint64_t due = elapsed * rate_ / PA_USEC_PER_SEC;
    if (due <= frames_mixed_) return;
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(due - frames_mixed_, rate_));
    frames_mixed_ = due;
    mixer_->mix(frames, mixed_);
    queue_->append(mixed_.data(), mixed_.size());
  }

  static void on_input(pa_context*, const pa_sink_input_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseExclusionLoopback*>(raw);
    try {
      if (eol == 0 && info != nullptr) self->consider(*info);
    } catch (...) {
      // Nothing may unwind into libpulse; this stream is left out.
    }
    if (eol != 0) self->connection_.signal();
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseExclusionLoopback*>(raw);
    try {
      if (eol == 0 && info != nullptr) {
        self->sink_levels_[info->index] = sink_level(*info, self->format_.map);
        self->sink_owners_[info->index] = info->owner_module;
        self->drop_carriers();
      }
    } catch (...) {
      // Nothing may unwind into libpulse; the sink keeps its last known level.
    }
    if (eol != 0) self->connection_.signal();
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseExclusionLoopback*>(raw);
    try {
      if (eol == 0 && info != nullptr) {
        self->source_monitors_[info->index] = info->monitor_of_sink;
        self->drop_carriers();
      }
    } catch (...) {
    }
    if (eol != 0) self->connection_.signal();
  }

  static void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseExclusionLoopback*>(raw);
    try {
      if (eol == 0 && info != nullptr) {
        self->recordings_[info->index] = Recording{module_of(info->client, info->owner_module), info->source};
        self->drop_carriers();
      }
    } catch (...) {
    }
    if (eol != 0) self->connection_.signal();
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                       void* raw) {
    auto* self = static_cast<PulseExclusionLoopback*>(raw);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    // Sinks, sources and recordings: forget what went, ask again about what changed.
    auto follow = [&](auto forget, auto ask) {
      try {
        if (removed) {
          forget();
        } else if (self->initialized_) {
          self->keep(ask());
        }
      } catch (...) {
      }
    };
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      return follow(
          [&] {
            self->sink_levels_.erase(index);
            self->sink_owners_.erase(index);
          },
          [&] { return pa_context_get_sink_info_by_index(context, index, on_sink, self); });
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      return follow([&] { self->source_monitors_.erase(index); },
                    [&] { return pa_context_get_source_info_by_index(context, index, on_source, self); });
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
      return follow(
          [&] { self->recordings_.erase(index); },
          [&] { return pa_context_get_source_output_info(context, index, on_source_output, self); });
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    try {
      if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        self->untrack(index);
        self->excluded_.erase(index);
        return;
      }
      self->keep(pa_context_get_sink_input_info(context, index, on_input, self));
    } catch (...) {
    }
  }

  static void on_clock(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* raw) {
    auto* self = static_cast<PulseExclusionLoopback*>(raw);
    try {
      self->mix_due_frames();
    } catch (...) {
    }
    pa_context_rttime_restart(self->connection_.context(), event, pa_rtclock_now() + kMixPeriod);
  }

  PulseConnection& connection_;
  const std::uint32_t excluded_tree_;
  PulseFormat format_{};
  std::uint32_t rate_ = 0;
  bool initialized_ = false;
  std::shared_ptr<CapturedSoundQueue> queue_;
  std::optional<PcmMixer> mixer_;
  std::map<std::uint32_t, Tracked> tracked_;
  std::map<std::uint32_t, SinkLevel> sink_levels_;
  std::map<std::uint32_t, std::uint32_t> sink_owners_;      // sink → module that owns it
  std::map<std::uint32_t, std::uint32_t> source_monitors_;  // source → sink it monitors, if any
  std::map<std::uint32_t, Recording> recordings_;
  std::vector<std::uint8_t> scaled_;
  std::set<std::uint32_t> excluded_;
  std::vector<pa_operation*> operations_;
  pa_time_event* clock_ = nullptr;
  pa_usec_t started_at_ = 0;
  std::uint64_t frames_mixed_ = 0;
  std::vector<std::uint8_t> mixed_;
  std::vector<std::uint8_t> silence_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackClient>, std::string> open_pulse_exclusion_loopback(
    PulseConnection& connection, std::uint32_t excluded_tree) {
  auto loopback = std::make_unique<PulseExclusionLoopback>(connection, excluded_tree);
  if (auto subscribed = loopback->subscribe(); !subscribed) return std::unexpected(subscribed.error());
  return loopback;
}

}  // namespace platform
