#include "framework/updater/updater.hpp"

namespace fw::updater {
namespace {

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

  UpdaterBuilder builder() const {
    if (!settings_) return UpdaterBuilder::failed("the updater plugin is not initialised");
    return UpdaterBuilder(*settings_);
  }

 private:
  UpdaterOptions options_;
  std::optional<UpdaterSettings> settings_;
};

}  // namespace

UpdaterBuilder updater_builder(App& app) {
  auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin(kPluginName));
  if (plugin == nullptr) return UpdaterBuilder::failed("the updater plugin is not registered");
  return plugin->builder();
}

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options) {
  return std::make_unique<UpdaterPlugin>(std::move(options));
}

}  // namespace fw::updater
