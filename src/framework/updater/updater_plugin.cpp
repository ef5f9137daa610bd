/*
 * Exposes the updater to pages as the "check" and "download_and_install" commands. initialize
 * reads the updater settings from the application's configuration, and each command builds a fresh
 * Updater from them. check keeps each offered Update in a map under a new numeric id, guarded by a
 * mutex. download_and_install takes that Update out by id, so each id can be installed at most
 * once, and reports download progress as events.
 */
#include <limits>
#include <map>
#include <mutex>

#include "framework/plugins/plugin_args.hpp"
#include "framework/updater/updater.hpp"

namespace fw::updater {
namespace {

constexpr const char* kPluginProgressEvent = "updater://download-progress";

// The plugin's own commands: check {timeout?, target?} answers null or the
// release's description with the id under which download_and_install {rid}
// finds it; progress goes out as {rid, event, data}.
class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string name() const override { return kPluginName; }

  OpResult<> initialize(App& app) override {
    const Context& context = app.context();
    auto config = parse_updater_config(context.config.plugins);
    if (!config) return std::unexpected(config.error());
    UpdaterSettings settings;
    settings.config = std::move(*config);
    settings.options = options_;
    settings.current_version = context.package.version;
    settings.identifier = context.config.identifier;
    settings.user_agent = context.config.product_name + "/" + context.package.version.to_string();
    settings_ = std::move(settings);
    return {};
  }

  // Both commands run through app.spawn. The command, arguments and responder are copied into the
  // task, so they stay valid after handle returns. Any other command returns false.
  bool handle(App& app, const std::string& command, InvokeCall& call) override {
    if (command != "check" && command != "download_and_install") return false;
    app.spawn([this, &app, command, args = call.args, responder = call.responder] {
      auto answer = command == "check" ? check(args) : download_and_install(app, args);
      if (answer) {
        responder.resolve(*answer);
      } else {
        responder.reject(answer.error());
      }
    });
    return true;
  }

  // If called before initialize, or after it failed, this gives a builder whose build() reports
  // the plugin as not initialised.
  UpdaterBuilder builder() const {
    if (!settings_) return UpdaterBuilder::failed("the updater plugin is not initialised");
    return UpdaterBuilder(*settings_);
  }

 private:
  OpResult<OrderedJson> check(const Json& json) {
    PluginArgs args("check", json);
    // timeout and target are optional. When given, they override the builder's 30 second default
    // and the platform target for this check only.
    auto timeout = args.optional_integer("timeout", 0, std::numeric_limits<std::int32_t>::max());
    if (!timeout) return std::unexpected(timeout.error());
    auto target = args.optional_string("target");
    if (!target) return std::unexpected(target.error());
    UpdaterBuilder configured = builder();
    if (*timeout) configured.timeout(std::chrono::milliseconds(**timeout));
    if (*target) configured.target(**target);
    auto updater = configured.build();
    if (!updater) return std::unexpected(updater.error());
    auto offered = updater->check();
    if (!offered) return std::unexpected(offered.error());
    if (!*offered) return OrderedJson(nullptr);
    const Update& update = **offered;
    OrderedJson metadata = OrderedJson::object();
    // The lock is held until the function returns, covering both the id counter and the insertion
    // into updates_.
    std::lock_guard<std::mutex> hold(mutex_);
    const std::uint32_t rid = next_rid_++;
    metadata["rid"] = rid;
    metadata["currentVersion"] = update.current_version();
    metadata["version"] = update.version();
    metadata["date"] =
        update.date() ? OrderedJson(format_release_date(*update.date())) : OrderedJson(nullptr);
    metadata["body"] = update.notes() ? OrderedJson(*update.notes()) : OrderedJson(nullptr);
    // raw_json is a Json, so a dump and parse converts it into the OrderedJson that the answer
    // uses.
    metadata["rawJson"] = OrderedJson::parse(update.raw_json().dump());
    updates_.emplace(rid, std::move(**offered));
    return metadata;
  }

  OpResult<OrderedJson> download_and_install(App& app, const Json& json) {
    PluginArgs args("download_and_install", json);
    auto rid = args.integer("rid", 0, std::numeric_limits<std::uint32_t>::max());
    if (!rid) return std::unexpected(rid.error());
    std::optional<Update> update;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto found = updates_.find(static_cast<std::uint32_t>(*rid));
      if (found == updates_.end()) return std::unexpected("no update with id " + std::to_string(*rid));
      // The Update is moved out and erased while the lock is held, so two calls with the same rid
      // cannot both install it; the second finds no update.
      update = std::move(found->second);
      updates_.erase(found);
    }
    auto emit = [&app, id = *rid](const char* event, OrderedJson data) {
      OrderedJson payload = OrderedJson::object();
      payload["rid"] = id;
      payload["event"] = event;
      payload["data"] = std::move(data);
      (void)app.emit(kPluginProgressEvent, payload);
    };
    bool started = false;
    auto installed = update->download_and_install(
        [&](std::uint64_t length, std::optional<std::uint64_t> total) {
          // The first chunk also sends Started with the announced total (or null when none was
          // announced) ahead of its own Progress event.
          if (!started) {
            started = true;
            emit("Started", {{"contentLength", total ? OrderedJson(*total) : OrderedJson(nullptr)}});
          }
          emit("Progress", {{"chunkLength", length}});
        },
        [&] { emit("Finished", nullptr); });
    // The null answer is reached only when download_and_install returned success, which happens
    // only if the program's exit_process returned.
    if (!installed) return std::unexpected(installed.error());
    return OrderedJson(nullptr);
  }

  UpdaterOptions options_;
  std::optional<UpdaterSettings> settings_;
  std::mutex mutex_;
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Update> updates_;
};

}  // namespace

UpdaterBuilder updater_builder(App& app) {
  // dynamic_cast gives null when nothing is registered under the name or the plugin is of another
  // type; both cases give a failed builder.
  auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin(kPluginName));
  if (plugin == nullptr) return UpdaterBuilder::failed("the updater plugin is not registered");
  return plugin->builder();
}

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace fw::updater
