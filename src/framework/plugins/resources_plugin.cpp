/*
 * Gives pages one command, close, which reads a resource id and drops the shared ResourceTable's
 * hold on it, answering null or the table's error.
 */
#include "framework/plugins/resources_plugin.hpp"

#include "framework/plugins/command_plugin.hpp"

namespace fw {
namespace {

class ResourcesPlugin final : public CommandPlugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<ResourceTable> resources)
      : CommandPlugin("resources"), resources_(std::move(resources)) {
    add("close", [this](App&, const PluginArgs& args) -> CommandResult {
      // The range matches std::uint32_t, so the cast cannot truncate. An id of 0 passes this read,
      // and the table then reports it as invalid.
      auto rid = args.integer("rid", 0, std::numeric_limits<std::uint32_t>::max());
      if (!rid) return std::unexpected(rid.error());
      return null_answer(resources_->close(static_cast<std::uint32_t>(*rid)));
    });
  }

 private:
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<ResourceTable> resources) {
  return std::make_unique<ResourcesPlugin>(std::move(resources));
}

}  // namespace fw
