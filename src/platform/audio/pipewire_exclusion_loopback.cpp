/*
 * Records everything played to the default output except streams whose process falls in one
 * process tree, on PipeWire. It creates a private null sink, records that sink's monitor with a
 * capture stream, and links every other playback stream into the sink itself. A registry listener
 * mirrors nodes, ports and links into maps; after each change, reconcile works out the wanted
 * links and creates or destroys proxies to match. The default sink's volume and mute are followed
 * through metadata, a parameter subscription and a 50 ms poll, then applied as gains while
 * on_process feeds bytes into the queue that the recording thread reads. All of this runs on the
 * connection's loop thread or with its loop locked.
 */
#include "platform/audio/pipewire_exclusion_loopback.hpp"

#include <pipewire/extensions/metadata.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "platform/audio/captured_sound_queue.hpp"
#include "platform/audio/pcm_mixer.hpp"
#include "platform/audio/pipewire_connection.hpp"
#include "platform/audio/proc_process_table.hpp"

namespace platform {
namespace {

constexpr std::uint32_t kQueuedSeconds = 1;
constexpr const char* kDefaultSinkKey = "default.audio.sink";
constexpr long kLevelPollMillis = 50;

std::string error_text(int error) {
  return std::strerror(error < 0 ? -error : error);
}

const char* lookup(const spa_dict* props, const char* key) {
  return props != nullptr ? spa_dict_lookup(props, key) : nullptr;
}

std::string text_of(const spa_dict* props, const char* key) {
  const char* value = lookup(props, key);
  return value != nullptr ? value : "";
}

// An id that does not parse or does not fit in 32 bits counts as absent, so the object is ignored
// instead of getting a truncated id.
std::optional<std::uint32_t> id_of(const spa_dict* props, const char* key) {
  const char* value = lookup(props, key);
  if (value == nullptr) return std::nullopt;
  auto id = base::parse_u64(value);
  if (!id || *id > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

// Only the literal "true" or "1" counts as set.
bool flag_of(const spa_dict* props, const char* key) {
  const char* value = lookup(props, key);
  return value != nullptr && (std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0);
}

// The node name in a "default.audio.sink" value: {"name": "…"}.
std::string default_sink_name(const char* value) {
  // JSON is parsed without exceptions: malformed text, a non-object, or a missing or non-string
  // name all give an empty name, which follow_device never matches.
  if (value == nullptr) return {};
  auto parsed = nlohmann::json::parse(value, nullptr, false);
  if (!parsed.is_object()) return {};
  auto name = parsed.find("name");
  return name != parsed.end() && name->is_string() ? name->get<std::string>() : std::string();
}

// The recorded channels' gains from a device's monitor volumes: per position
// where the device has it, else the average.
std::vector<double> gains_for(std::uint16_t channels, const std::vector<float>& volumes,
                              const std::vector<std::uint32_t>& positions) {
  std::vector<double> gains(channels, 1.0);
  // With no volumes read yet, every gain is unity.
  if (volumes.empty()) return gains;
  double average = 0;
  for (float volume : volumes) average += volume;
  average /= static_cast<double>(volumes.size());
  const std::uint32_t wanted[2] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR};
  for (std::uint16_t channel = 0; channel < channels; ++channel) {
    gains[channel] = average;
    // Example: stereo volumes {0.5, 1.0} at positions {FR, FL} give gains {1.0, 0.5}; a mono
    // recording, or a position list of another length, gets the average 0.75 on every channel.
    if (channels != 2 || positions.size() != volumes.size()) continue;
    auto found = std::ranges::find(positions, wanted[channel]);
    if (found != positions.end())
      gains[channel] = volumes[static_cast<std::size_t>(found - positions.begin())];
  }
  return gains;
}

// Owns every proxy it creates; its members are touched only on the loop thread or with the loop
// locked.
class PipeWireExclusionLoopback final : public LoopbackClient {
 public:
  PipeWireExclusionLoopback(std::unique_ptr<PipeWireConnection> connection, std::uint32_t excluded_tree)
      : connection_(std::move(connection)), excluded_tree_(excluded_tree) {}

  // Hooks are removed before their proxies are destroyed, so no event reaches a half-destroyed
  // object; the lost handler is cleared first so it cannot reach the queue during teardown.
  ~PipeWireExclusionLoopback() override {
    {
      PipeWireConnection::Lock lock(*connection_);
      connection_->on_lost(nullptr);
      // The level timer goes before the nodes it polls.
      if (level_timer_ != nullptr) pw_loop_destroy_source(connection_->loop(), level_timer_);
      if (stream_ != nullptr) {
        spa_hook_remove(&stream_listener_);
        pw_stream_destroy(stream_);
      }
      for (auto& [ports, link] : made_) pw_proxy_destroy(link);
      made_.clear();
      for (auto& [id, node] : nodes_) drop_node(*node);
      nodes_.clear();
      if (metadata_ != nullptr) {
        spa_hook_remove(&metadata_listener_);
        pw_proxy_destroy(metadata_);
      }
      if (sink_ != nullptr) {
        spa_hook_remove(&sink_listener_);
        pw_proxy_destroy(sink_);
      }
      if (registry_ != nullptr) {
        spa_hook_remove(&registry_listener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      }
    }
    // The connection goes last: its loop thread is stopped before anything else is freed.
    connection_.reset();
  }

  // Learns the graph as it is now; from then on it is followed as it changes.
  std::expected<void, std::string> watch() {
    PipeWireConnection::Lock lock(*connection_);
    // A lost connection fails the queue, so the recording thread's next read reports the error;
    // queue_ is still empty here until initialize creates it.
    connection_->on_lost([this](const std::string& error) {
      if (queue_) queue_->fail(error);
    });
    // Globals arrive through on_global, which fills nodes_, ports_ and links_ and binds the
    // default metadata.
    registry_ = pw_core_get_registry(connection_->core(), PW_VERSION_REGISTRY, 0);
    if (registry_ == nullptr) return std::unexpected(error_text(errno));
    static const pw_registry_events events = [] {
      pw_registry_events built{};
      built.version = PW_VERSION_REGISTRY_EVENTS;
      built.global = on_global;
      built.global_remove = on_global_remove;
      return built;
    }();
    pw_registry_add_listener(registry_, &registry_listener_, &events, this);
    // Once for the objects, once more for what binding them told.
    if (auto done = connection_->round_trip(); !done) return done;
    return connection_->round_trip();
  }

  std::expected<void, std::string> initialize(const PcmFormat& format) override {
    // Only mono and stereo are accepted, since the stream's format below names no positions other
    // than MONO, FL and FR.
    if (format.channels == 0 || format.channels > 2 || format.sample_rate == 0) {
      return std::unexpected(error_text(EINVAL));
    }
    PipeWireConnection::Lock lock(*connection_);
    format_ = format;
    gains_.assign(format.channels, 1.0);
    queue_ = std::make_shared<CapturedSoundQueue>(
        format.block_align(), std::size_t{format.sample_rate} * format.block_align() * kQueuedSeconds);
    // The device level may already have been read during watch, when the gains could not be sized
    // because the channel count was unknown; they are sized now.
    update_device_gains();
    if (auto polling = poll_device_level(); !polling) return polling;
    // The sink comes before the stream because the stream targets it by name.
    if (auto made = create_sink(); !made) return made;
    if (auto made = create_stream(); !made) return made;
    // Linked from the other streams from now on.
    reconcile();
    return {};
  }

  // A new event replaces any earlier one on the queue; EBADFD means initialize has not created the
  // queue yet.
  std::expected<std::shared_ptr<AudioReadyEvent>, std::string> ready_event() override {
    if (!queue_) return std::unexpected(error_text(EBADFD));
    auto event = std::make_shared<AutoResetEvent>();
    queue_->set_event(event);
    return event;
  }

  std::expected<std::unique_ptr<AudioCaptureClient>, std::string> capture_client() override {
    if (!queue_) return std::unexpected(error_text(EBADFD));
    return std::make_unique<QueueCaptureClient>(queue_);
  }

  // Recording only decides whether on_process keeps captured bytes; the stream has been connected
  // and running since initialize.
  std::expected<void, std::string> start() override {
    PipeWireConnection::Lock lock(*connection_);
    if (stream_ == nullptr) return std::unexpected(error_text(EBADFD));
    // A connection that is already lost is reported instead of starting a recording that could not
    // receive sound.
    if (connection_->lost()) return std::unexpected(*connection_->lost());
    recording_ = true;
    return {};
  }

  // Sound read after this is dropped at once; nothing waits for the server.
  std::expected<void, std::string> stop() override {
    PipeWireConnection::Lock lock(*connection_);
    recording_ = false;
    return {};
  }

 private:
  // Held by unique_ptr; its address is the node listener's user data, and owner leads back to the
  // loopback.
  struct Node {
    PipeWireExclusionLoopback* owner = nullptr;
    std::uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    bool known = false;  // its properties have arrived
    std::string media_class;
    std::string name;
    std::string link_group;
    bool captures_a_sink = false;
    bool in_excluded_tree = false;
    bool monitor_follows_volume = false;
  };

  // What the device does to the sound before its monitor, as last read.
  struct DeviceLevel {
    std::vector<float> monitor_volumes;
    std::vector<float> soft_volumes;
    std::vector<float> channel_volumes;
    // positions is the device's channel map, matched to the volumes by index in gains_for.
    std::vector<std::uint32_t> positions;
    bool monitor_muted = false;
    bool muted = false;
    bool soft_muted = false;
  };

  // number is the port's index within its node and orders the channels; monitor marks a sink's
  // monitor output.
  struct Port {
    std::uint32_t node = 0;
    std::uint32_t number = 0;
    bool output = false;
    bool monitor = false;
    std::string channel;
  };

  struct Link {
    std::uint32_t output_port = 0;
    std::uint32_t input_port = 0;
  };

  // The device's volume and mute are read again every so often: not every
  // server version tells a subscriber of later changes.
  std::expected<void, std::string> poll_device_level() {
    // The timer fires first after one period and then every period, 50 ms, on the loop thread.
    level_timer_ = pw_loop_add_timer(connection_->loop(), on_level_timer, this);
    if (level_timer_ == nullptr) return std::unexpected(error_text(errno));
    timespec period{0, kLevelPollMillis * 1000 * 1000};
    pw_loop_update_timer(connection_->loop(), level_timer_, &period, &period, false);
    return {};
  }

  static void on_level_timer(void* raw, std::uint64_t) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    // The poll only asks for the parameters; the answer arrives through on_node_param.
    if (!self->device_) return;
    auto device = self->nodes_.find(*self->device_);
    if (device == self->nodes_.end()) return;
    // Indices 0 to UINT32_MAX with no filter ask for every Props entry.
    pw_node_enum_params(reinterpret_cast<pw_node*>(device->second->proxy), 0, SPA_PARAM_Props, 0, UINT32_MAX,
                        nullptr);
  }

  void drop_node(Node& node) {
    // The hook is removed before the proxy is destroyed, so no event reaches a freed Node.
    spa_hook_remove(&node.listener);
    pw_proxy_destroy(node.proxy);
  }

  // The sink that the other streams are linked into. Passive: it keeps no
  // stream running that would not run anyway. Below every other node in the
  // session manager's choice of defaults: where there is no microphone its
  // monitor would otherwise become the default input. Its monitor ignores its own
  // volume; the device's level is applied as the sound arrives.
  std::expected<void, std::string> create_sink() {
    // The process id plus a counter shared by all loopbacks keeps names apart between loopbacks
    // and between processes.
    sink_name_ = "telvanor-mix-" + std::to_string(::getpid()) + "-" + std::to_string(next_sink_++);
    const std::string positions = device_positions();
    pw_properties* props =
        pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, sink_name_.c_str(),
                          PW_KEY_NODE_DESCRIPTION, "Telvanor system audio", PW_KEY_MEDIA_CLASS, "Audio/Sink",
                          PW_KEY_NODE_PASSIVE, "true", PW_KEY_NODE_VIRTUAL, "true", PW_KEY_PRIORITY_SESSION,
                          "-1", PW_KEY_OBJECT_LINGER, "false", "audio.position", positions.c_str(),
                          "monitor.channel-volumes", "false", nullptr);
    if (props == nullptr) return std::unexpected(error_text(errno));
    sink_ = static_cast<pw_proxy*>(pw_core_create_object(
        connection_->core(), "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (sink_ == nullptr) return std::unexpected(error_text(errno));
    static const pw_proxy_events events = [] {
      pw_proxy_events built{};
      built.version = PW_VERSION_PROXY_EVENTS;
      built.bound = on_sink_bound;
      built.error = on_sink_error;
      return built;
    }();
    pw_proxy_add_listener(sink_, &sink_listener_, &events, this);
    // One input port is expected per listed position: "FL,FR" means two.
    const std::size_t channels = static_cast<std::size_t>(std::ranges::count(positions, ',')) + 1;
    // Waits until the server has bound the sink and announced all of its input ports, or has
    // reported an error; reconcile needs those ports to link into.
    auto ready = connection_->wait_until([&] {
      return sink_error_ || (sink_id_ && std::ranges::count_if(ports_, [&](const auto& entry) {
                                           return entry.second.node == *sink_id_ && !entry.second.output;
                                         }) >= static_cast<std::ptrdiff_t>(channels));
    });
    if (!ready) return ready;
    if (sink_error_) return std::unexpected(*sink_error_);
    return {};
  }

  // The default device's channel positions, so that each stream's port finds
  // its own channel on our sink as on the device.
  std::string device_positions() const {
    std::vector<const Port*> inputs;
    if (device_) {
      for (const auto& [id, port] : ports_) {
        if (port.node == *device_ && !port.output && !port.channel.empty()) inputs.push_back(&port);
      }
    }
    // With no default device, or none of its input ports naming a channel, stereo is assumed.
    if (inputs.empty()) return "FL,FR";
    // Sorted by port number so the list follows the device's channel order rather than registry
    // order.
    std::ranges::sort(inputs, {}, &Port::number);
    std::string positions;
    for (const Port* port : inputs) positions += (positions.empty() ? "" : ",") + port->channel;
    return positions;
  }

  std::expected<void, std::string> create_stream() {
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME,
                          "telvanor-system-audio", PW_KEY_TARGET_OBJECT, sink_name_.c_str(),
                          PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (props == nullptr) return std::unexpected(error_text(errno));
    stream_ = pw_stream_new(connection_->core(), "Telvanor system audio", props);
    if (stream_ == nullptr) return std::unexpected(error_text(errno));
    static const pw_stream_events events = [] {
      pw_stream_events built{};
      built.version = PW_VERSION_STREAM_EVENTS;
      built.state_changed = on_stream_state;
      built.process = on_process;
      return built;
    }();
    pw_stream_add_listener(stream_, &stream_listener_, &events, this);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.rate = format_.sample_rate;
    info.channels = format_.channels;
    if (format_.channels == 1) {
      info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else {
      info.position[0] = SPA_AUDIO_CHANNEL_FL;
      info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // AUTOCONNECT lets the session manager connect the stream to its target, which
    // STREAM_CAPTURE_SINK makes the sink's monitor; MAP_BUFFERS makes the buffer memory readable
    // in on_process.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (int connected = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
        connected < 0) {
      return std::unexpected(error_text(connected));
    }
    // PAUSED or STREAMING means connected; ERROR ends the wait with stream_error_ already set by
    // on_stream_state.
    auto ready = connection_->wait_until([&] {
      return stream_state_ == PW_STREAM_STATE_PAUSED || stream_state_ == PW_STREAM_STATE_STREAMING ||
             stream_state_ == PW_STREAM_STATE_ERROR;
    });
    if (!ready) return ready;
    if (stream_state_ == PW_STREAM_STATE_ERROR) return std::unexpected(stream_error_);
    return {};
  }

  // True when any known link feeds this node from a monitor port, that is, when the node records
  // what a sink plays.
  bool fed_from_a_monitor(std::uint32_t node) const {
    for (const auto& [id, link] : links_) {
      auto input = ports_.find(link.input_port);
      auto output = ports_.find(link.output_port);
      if (input != ports_.end() && output != ports_.end() && input->second.node == node &&
          output->second.monitor) {
        return true;
      }
    }
    return false;
  }

  // A module's output stream that carries the sound of a sink: its group
  // holds a sink (remap, combine, echo-cancel) or a recording of a sink's
  // monitor (a loopback). The streams that play into that sink are linked
  // themselves instead.
  bool carries_a_sink(const Node& node) const {
    // A node without a link group is a plain application stream.
    if (node.link_group.empty()) return false;
    for (const auto& [id, other] : nodes_) {
      if (id == node.id || !other->known || other->link_group != node.link_group) continue;
      if (other->media_class == "Audio/Sink") return true;
      // A Stream/Input in the same group that records a sink, directly or through a monitor link,
      // marks a loopback whose output replays that sink.
      if (other->media_class.starts_with("Stream/Input") &&
          (other->captures_a_sink || fed_from_a_monitor(id)))
        return true;
    }
    return false;
  }

  // Our capture stream is a Stream/Input and our sink an Audio/Sink, so neither of them is ever
  // recorded.
  bool is_recorded(const Node& node) const {
    return node.known && node.media_class == "Stream/Output/Audio" && !node.in_excluded_tree &&
           !carries_a_sink(node);
  }

  // Makes our links match the graph: one from every output port of every
  // recorded stream to our sink's port of the same channel (to all of them
  // when the channel is not ours), none from anything else.
  void reconcile() {
    // Until initialize has made both the sink and the stream, no links are made.
    if (!sink_id_ || stream_ == nullptr) return;
    // Our sink's input ports grouped by channel name; all_ours serves output ports whose channel
    // the sink does not have.
    std::map<std::string, std::vector<std::uint32_t>> ours;
    std::vector<std::uint32_t> all_ours;
    for (const auto& [id, port] : ports_) {
      if (port.node != *sink_id_ || port.output) continue;
      ours[port.channel].push_back(id);
      all_ours.push_back(id);
    }
    std::set<std::pair<std::uint32_t, std::uint32_t>> wanted;
    for (const auto& [id, port] : ports_) {
      // Monitor ports are never linked.
      if (!port.output || port.monitor) continue;
      auto node = nodes_.find(port.node);
      if (node == nodes_.end() || !is_recorded(*node->second)) continue;
      auto same = ours.find(port.channel);
      // Example: a stream's MONO port, with our sink having FL and FR, is linked to both of them.
      for (std::uint32_t input : same != ours.end() ? same->second : all_ours) wanted.emplace(id, input);
    }
    // Unwanted links are destroyed first, then the missing ones are created; links that are still
    // wanted stay in place and are not remade.
    for (auto made = made_.begin(); made != made_.end();) {
      if (wanted.contains(made->first)) {
        ++made;
        continue;
      }
      pw_proxy_destroy(made->second);
      made = made_.erase(made);
    }
    for (const auto& pair : wanted) {
      if (made_.contains(pair)) continue;
      // A link that could not be created is not entered in made_, so the next reconcile tries
      // again.
      if (pw_proxy* link = make_link(pair.first, pair.second)) made_[pair] = link;
    }
  }

  pw_proxy* make_link(std::uint32_t output_port, std::uint32_t input_port) {
    // at() relies on output_port being in ports_, which holds because reconcile pairs only ports
    // it found there.
    const std::string output_node = std::to_string(ports_.at(output_port).node);
    const std::string input_node = std::to_string(*sink_id_);
    const std::string output = std::to_string(output_port);
    const std::string input = std::to_string(input_port);
    const spa_dict_item items[] = {
        SPA_DICT_ITEM_INIT(PW_KEY_LINK_OUTPUT_NODE, output_node.c_str()),
        SPA_DICT_ITEM_INIT(PW_KEY_LINK_OUTPUT_PORT, output.c_str()),
        SPA_DICT_ITEM_INIT(PW_KEY_LINK_INPUT_NODE, input_node.c_str()),
        SPA_DICT_ITEM_INIT(PW_KEY_LINK_INPUT_PORT, input.c_str()),
        SPA_DICT_ITEM_INIT(PW_KEY_OBJECT_LINGER, "false"),
    };
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    return static_cast<pw_proxy*>(pw_core_create_object(connection_->core(), "link-factory",
                                                        PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &dict, 0));
  }

  // The device whose monitor is the whole mix: the default sink.
  void follow_device() {
    // The device is the known node whose name equals the default sink's name from metadata; if
    // none matches, it becomes empty.
    std::optional<std::uint32_t> device;
    for (const auto& [id, node] : nodes_) {
      if (node->known && !device_name_.empty() && node->name == device_name_) device = id;
    }
    // Finding the same device again changes nothing, so the level already read is kept.
    if (device == device_) return;
    device_ = device;
    // A new device starts at unity gain until its properties arrive.
    device_level_ = DeviceLevel{};
    update_device_gains();
    if (!device_) return;
    std::uint32_t wanted[] = {SPA_PARAM_Props};
    // Subscribing makes the server send the device's Props now and again on every change, through
    // on_node_param.
    pw_node_subscribe_params(reinterpret_cast<pw_node*>(nodes_.at(*device_)->proxy), wanted, 1);
  }

  void update_device_gains() {
    // Before initialize the channel count is unknown; initialize calls this again once it is set.
    if (format_.channels == 0) return;
    // The monitor hears the device's own volume and mute only where the
    // device says so (monitor.channel-volumes); its monitor volume always.
    const DeviceLevel& level = device_level_;
    const bool follows = device_ && nodes_.contains(*device_) && nodes_.at(*device_)->monitor_follows_volume;
    // The part applied in software is the channel volume itself unless a
    // hardware mixer took a share (then the soft volumes differ from unity).
    const bool split = std::ranges::any_of(level.soft_volumes, [](float volume) { return volume != 1.0f; });
    // Example: soft volumes of {1, 1} mean the channel volumes {0.6, 0.6} are applied entirely in
    // software, so those are used.
    const std::vector<float>& applied = split ? level.soft_volumes : level.channel_volumes;
    std::vector<float> volumes = level.monitor_volumes;
    if (follows && !applied.empty()) {
      // If the sizes differ, the monitor volumes are replaced by unity before the applied volumes
      // are multiplied in; monitor {1, 1} with channel volumes {0.5, 0.5} gives {0.5, 0.5}.
      if (volumes.size() != applied.size()) volumes.assign(applied.size(), 1.0f);
      for (std::size_t i = 0; i < volumes.size(); ++i) volumes[i] *= applied[i];
    }
    const bool muted = level.monitor_muted || (follows && (level.muted || level.soft_muted));
    // Muting gives zero gains, which still go through scale_pcm and produce silence of the same
    // length instead of a gap.
    gains_ = muted ? std::vector<double>(format_.channels, 0.0)
                   : gains_for(format_.channels, volumes, level.positions);
    // unity_ lets record append bytes unchanged and skip scale_pcm.
    unity_ = std::ranges::all_of(gains_, [](double gain) { return gain == 1.0; });
  }

  void device_props(const spa_pod* param) {
    if (param == nullptr || !spa_pod_is_object(param)) return;
    const auto* object = reinterpret_cast<const spa_pod_object*>(param);
    for (const spa_pod_prop* prop = spa_pod_prop_first(&object->body);
         spa_pod_prop_is_inside(&object->body, SPA_POD_BODY_SIZE(object), prop);
         prop = spa_pod_prop_next(prop)) {
      auto read_flag = [&](bool& flag) {
        bool value = false;
        // A property of the wrong type leaves the previous value in place.
        if (spa_pod_get_bool(&prop->value, &value) == 0) flag = value;
      };
      auto read_volumes = [&](std::vector<float>& out) {
        float volumes[SPA_AUDIO_MAX_CHANNELS];
        // At most SPA_AUDIO_MAX_CHANNELS values are copied, and the count returned sizes the
        // vector.
        const std::uint32_t count =
            spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, SPA_AUDIO_MAX_CHANNELS);
        out.assign(volumes, volumes + count);
      };
      if (prop->key == SPA_PROP_monitorMute) {
        read_flag(device_level_.monitor_muted);
      } else if (prop->key == SPA_PROP_mute) {
        read_flag(device_level_.muted);
      } else if (prop->key == SPA_PROP_channelVolumes) {
        read_volumes(device_level_.channel_volumes);
      } else if (prop->key == SPA_PROP_softMute) {
        read_flag(device_level_.soft_muted);
      } else if (prop->key == SPA_PROP_monitorVolumes) {
        read_volumes(device_level_.monitor_volumes);
      } else if (prop->key == SPA_PROP_softVolumes) {
        read_volumes(device_level_.soft_volumes);
      } else if (prop->key == SPA_PROP_channelMap) {
        std::uint32_t positions[SPA_AUDIO_MAX_CHANNELS];
        const std::uint32_t count =
            spa_pod_copy_array(&prop->value, SPA_TYPE_Id, positions, SPA_AUDIO_MAX_CHANNELS);
        device_level_.positions.assign(positions, positions + count);
      }
    }
    // Fields absent from this event keep their earlier values, so a partial update merges with
    // what was read before.
    update_device_gains();
  }

  void record(const std::uint8_t* data, std::size_t size) {
    // Bytes that arrive before start or after stop are dropped here, on the loop thread.
    if (!recording_ || size == 0) return;
    if (unity_) {
      queue_->append(data, size);
      return;
    }
    // scaled_ is a member buffer reused from packet to packet.
    scale_pcm({data, size}, gains_, scaled_);
    queue_->append(scaled_.data(), scaled_.size());
  }

  static void on_global(void* raw, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* props) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    try {
      self->add_global(id, type, props);
    } catch (...) {
      // Nothing may unwind into libpipewire; the object is left out.
    }
    // A setup step may be waiting for this object (our sink's ports).
    self->connection_->signal();
  }

  void add_global(std::uint32_t id, const char* type, const spa_dict* props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      auto node = std::make_unique<Node>();
      node->owner = this;
      node->id = id;
      // Every node is bound so that its properties, and for the device its volume parameters,
      // arrive; the properties come later through on_node_info, so the node starts out unknown.
      node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, PW_VERSION_NODE, 0));
      if (node->proxy == nullptr) return;
      static const pw_node_events events = [] {
        pw_node_events built{};
        built.version = PW_VERSION_NODE_EVENTS;
        built.info = on_node_info;
        built.param = on_node_param;
        return built;
      }();
      pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->listener, &events, node.get());
      nodes_[id] = std::move(node);
      return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
      // A port without a node id is ignored; a missing port id counts as 0.
      auto node = id_of(props, PW_KEY_NODE_ID);
      if (!node) return;
      ports_[id] = Port{*node, id_of(props, PW_KEY_PORT_ID).value_or(0),
                        text_of(props, PW_KEY_PORT_DIRECTION) == "out", flag_of(props, PW_KEY_PORT_MONITOR),
                        text_of(props, PW_KEY_AUDIO_CHANNEL)};
      // A new port may complete a recorded stream or our sink, so the links are worked out again.
      reconcile();
      return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      auto output = id_of(props, PW_KEY_LINK_OUTPUT_PORT);
      auto input = id_of(props, PW_KEY_LINK_INPUT_PORT);
      if (!output || !input) return;
      // Links made by any client are mirrored so fed_from_a_monitor can tell which streams record
      // a sink's monitor.
      links_[id] = Link{*output, *input};
      reconcile();
      return;
    }
    // Only the first metadata object named default is bound; it carries default.audio.sink.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && metadata_ == nullptr &&
        text_of(props, PW_KEY_METADATA_NAME) == "default") {
      metadata_ = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, PW_VERSION_METADATA, 0));
      if (metadata_ == nullptr) return;
      metadata_id_ = id;
      static const pw_metadata_events events = [] {
        pw_metadata_events built{};
        built.version = PW_VERSION_METADATA_EVENTS;
        built.property = on_metadata;
        return built;
      }();
      pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(metadata_), &metadata_listener_, &events, this);
    }
  }

  static void on_global_remove(void* raw, std::uint32_t id) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    try {
      if (auto node = self->nodes_.find(id); node != self->nodes_.end()) {
        self->drop_node(*node->second);
        self->nodes_.erase(node);
        // If the removed node was the device, device_ becomes empty and the gains go back to
        // unity.
        self->follow_device();
      }
      self->links_.erase(id);
      if (self->ports_.erase(id) > 0) {
        // Our links from a port that went have gone with it.
        for (auto made = self->made_.begin(); made != self->made_.end();) {
          if (made->first.first != id && made->first.second != id) {
            ++made;
            continue;
          }
          pw_proxy_destroy(made->second);
          made = self->made_.erase(made);
        }
      }
      // Losing the default metadata keeps the last device name, and a later default metadata
      // object can be bound again because metadata_ is reset.
      if (id == self->metadata_id_ && self->metadata_ != nullptr) {
        spa_hook_remove(&self->metadata_listener_);
        pw_proxy_destroy(self->metadata_);
        self->metadata_ = nullptr;
      }
      // A removed node or link can change which streams carry a sink, so the links are worked out
      // again.
      self->reconcile();
    } catch (...) {
    }
  }

  static void on_node_info(void* raw, const pw_node_info* info) {
    auto* node = static_cast<Node*>(raw);
    if (info == nullptr) return;
    // Info without a property change leaves the node as it was.
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
    try {
      const spa_dict* props = info->props;
      node->media_class = text_of(props, PW_KEY_MEDIA_CLASS);
      node->name = text_of(props, PW_KEY_NODE_NAME);
      node->link_group = text_of(props, PW_KEY_NODE_LINK_GROUP);
      node->captures_a_sink = flag_of(props, PW_KEY_STREAM_CAPTURE_SINK);
      node->monitor_follows_volume = flag_of(props, "monitor.channel-volumes");
      auto process = id_of(props, PW_KEY_APP_PROCESS_ID);
      // A stream without a process id, or with 0, is never excluded.
      node->in_excluded_tree =
          process && *process != 0 && is_in_process_tree(*process, node->owner->excluded_tree_);
      node->known = true;
      // A change of name or class can make this node the device or change what is recorded.
      node->owner->follow_device();
      node->owner->reconcile();
    } catch (...) {
    }
  }

  static void on_node_param(void* raw, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                            const spa_pod* param) {
    auto* node = static_cast<Node*>(raw);
    // Props from any node other than the current device are ignored.
    if (id != SPA_PARAM_Props || node->owner->device_ != node->id) return;
    try {
      node->owner->device_props(param);
    } catch (...) {
    }
  }

  static int on_metadata(void* raw, std::uint32_t subject, const char* key, const char*, const char* value) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    // A null key means all of the subject's metadata was cleared, which also clears the device
    // name.
    if (subject != PW_ID_CORE || (key != nullptr && std::strcmp(key, kDefaultSinkKey) != 0)) return 0;
    try {
      self->device_name_ = default_sink_name(value);
      self->follow_device();
    } catch (...) {
    }
    return 0;
  }

  static void on_sink_bound(void* raw, std::uint32_t global_id) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    // The sink's global id; create_sink waits for it and then for the sink's ports.
    self->sink_id_ = global_id;
    self->connection_->signal();
  }

  static void on_sink_error(void* raw, int, int res, const char* message) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    try {
      // An empty or missing message falls back to the error code's text.
      self->sink_error_ = message != nullptr && *message != '\0' ? std::string(message) : error_text(res);
    } catch (...) {
    }
    self->connection_->signal();
  }

  static void on_stream_state(void* raw, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    self->stream_state_ = state;
    try {
      if (state == PW_STREAM_STATE_ERROR) {
        // The error reaches both the setup wait in create_stream and any later reader of the
        // queue.
        self->stream_error_ = error != nullptr ? error : error_text(EIO);
        if (self->queue_) self->queue_->fail(self->stream_error_);
      } else if (state == PW_STREAM_STATE_UNCONNECTED && self->recording_ && self->queue_) {
        // Our sink went away under the recording.
        self->queue_->fail(error != nullptr ? error : error_text(ENOLINK));
      }
    } catch (...) {
    }
    self->connection_->signal();
  }

  static void on_process(void* raw) {
    auto* self = static_cast<PipeWireExclusionLoopback*>(raw);
    // With no free buffer, nothing is recorded this cycle.
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (buffer == nullptr) return;
    try {
      const spa_buffer* frames = buffer->buffer;
      // Only the first data plane is read; the negotiated format is interleaved, so that plane
      // holds every channel.
      if (frames->n_datas > 0 && frames->datas[0].data != nullptr && frames->datas[0].chunk != nullptr) {
        const spa_data& data = frames->datas[0];
        // Offset and size are clamped to the mapped size: offset 100, size 500 and maxsize 400
        // record 300 bytes.
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        self->record(static_cast<const std::uint8_t*>(data.data) + offset, size);
      }
    } catch (...) {
      // Nothing may unwind into libpipewire; this packet is lost.
    }
    // The buffer is handed back whatever happened to its contents, so the stream keeps its
    // buffers.
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  std::unique_ptr<PipeWireConnection> connection_;
  const std::uint32_t excluded_tree_;
  PcmFormat format_{};
  std::shared_ptr<CapturedSoundQueue> queue_;
  // Set by start and cleared by stop with the loop locked; read by record on the loop thread.
  bool recording_ = false;

  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
  std::map<std::uint32_t, Port> ports_;
  std::map<std::uint32_t, Link> links_;

  pw_proxy* metadata_ = nullptr;
  std::uint32_t metadata_id_ = SPA_ID_INVALID;
  spa_hook metadata_listener_{};
  std::string device_name_;
  // The node id of the default sink, once that node is in nodes_ and its name is known.
  std::optional<std::uint32_t> device_;
  DeviceLevel device_level_;
  std::vector<double> gains_;
  bool unity_ = true;
  spa_source* level_timer_ = nullptr;
  std::vector<std::uint8_t> scaled_;

  // Shared by all loopbacks in the process, so the sink names they make stay distinct.
  inline static std::atomic<unsigned> next_sink_{0};
  std::string sink_name_;
  pw_proxy* sink_ = nullptr;
  spa_hook sink_listener_{};
  // Set once the server binds our sink; reconcile does nothing until then.
  std::optional<std::uint32_t> sink_id_;
  std::optional<std::string> sink_error_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> made_;  // (their port, our port) → link

  pw_stream* stream_ = nullptr;
  spa_hook stream_listener_{};
  // Written by on_stream_state on the loop thread and read by create_stream's wait with the loop
  // locked.
  pw_stream_state stream_state_ = PW_STREAM_STATE_UNCONNECTED;
  std::string stream_error_;
};

}  // namespace

std::expected<std::unique_ptr<LoopbackClient>, std::string> open_pipewire_exclusion_loopback(
    std::uint32_t excluded_tree) {
  // Each loopback has its own connection and loop thread, and destroys that connection last.
  auto connection = PipeWireConnection::open("Telvanor");
  if (!connection) return std::unexpected(connection.error());
  auto loopback = std::make_unique<PipeWireExclusionLoopback>(std::move(*connection), excluded_tree);
  // watch runs before the loopback is returned, so the graph, the default device and its level are
  // known before initialize.
  if (auto watched = loopback->watch(); !watched) return std::unexpected(watched.error());
  return loopback;
}

}  // namespace platform
