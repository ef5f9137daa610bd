// Calls of the framework's plugins as a page makes them: the first byte picks
// a command, the rest is its argument text, read as the bridge reads calls.
// One application on the headless backend serves every input, as one
// program serves a page for its whole life.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "config/app_config.hpp"
#include "config/capabilities/permission_table.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_backend.hpp"
#include "framework/json/json_reader.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace {

// Every command that takes a page's text or numbers and needs neither a
// display nor a file (image|from_path reads any path it is given).
constexpr std::string_view kCommands[] = {
    "plugin:menu|new",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    "plugin:menu|create_default",
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:resources|close",
    "plugin:path|join",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    "plugin:path|resolve_directory",
    "plugin:window|set_title",
    "plugin:window|set_size",
    "plugin:window|set_position",
    "plugin:window|set_badge_count",
};

struct Harness {
  fw::HeadlessBackend* headless = nullptr;
  std::unique_ptr<fw::App> app;
};

Harness& harness() {
  static Harness made = [] {
    Harness built;
    fw::Context context;
    context.config = config::app_config();
    context.package = config::package_info();
    context.permissions = config::main_permission_table();
    auto backend = std::make_unique<fw::HeadlessBackend>();
    built.headless = backend.get();
    fw::Builder builder;
    for (auto& plugin : fw::core_plugins(fw::DesktopServices{nullptr, fw::DirectoryEnvironment{}})) {
      builder.plugin(std::move(plugin));
    }
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) std::abort();
    built.app = std::move(*app);
    return built;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& h = harness();
  fw::InvokeCall call;
  call.command = std::string(kCommands[data[0] % std::size(kCommands)]);
  call.args = fw::read_json(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (call.args.is_discarded()) return 0;
  call.caller = fw::CallerInfo{"main", "main", true};
  call.origin = fw::kAppOrigin;
  auto answered = std::make_shared<std::optional<bool>>();
  call.responder = fw::Responder([answered](bool ok, std::string) { *answered = ok; });
  h.app->handle_invoke(std::move(call));
  // Every call is answered, and soon.
  h.headless->pump_until([&] { return answered->has_value(); }, std::chrono::seconds(5));
  if (!answered->has_value()) std::abort();
  h.headless->log()->clear();
  return 0;
}
