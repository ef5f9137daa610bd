/*
 * Assembles the application builder from the startup inputs, and defines the setup hook and the
 * second-launch callback that it installs. make_builder registers the plugins in a fixed order,
 * then the managed states and the command dispatcher. The framework later calls setup_app once the
 * app exists, and calls on_second_instance when the single-instance plugin receives another
 * launch's arguments.
 */
#include "main/app/startup.hpp"

#include <cstdio>
#include <cstdlib>

#include "framework/single_instance/single_instance.hpp"
#include "framework/updater/updater.hpp"
#include "main/deep_links/deep_link.hpp"
#include "main/deep_links/url_protocol.hpp"
#include "main/updates/app_update.hpp"
#include "native_capture/capture_commands.hpp"
#include "native_system_audio/system_audio_state.hpp"

namespace telvanor {

fw::OpResult<> setup_app(fw::App& app, const std::optional<std::string>& launch_link,
                         const StartupSplashState& splash, platform::RegistryTool& registry,
                         const std::expected<std::string, std::string>& executable_path, base::Clock& clock) {
  // A failed protocol registration is only reported, and startup goes on.
  if (auto registered = register_url_protocol(registry, executable_path); !registered) {
    std::fprintf(stderr, "%s%s\n", kUrlProtocolFailurePrefix, registered.error().c_str());
  }
  if (auto main = app.get_window(config::kMainWindowLabel)) (void)main->center();
  if (auto window = app.get_window(config::kSplashWindowLabel)) {
    (void)window->center();
    (void)window->show();
    (void)window->set_focus();
  }
  // If the splash progress thread cannot start, the process ends with code 101 instead of
  // returning an error.
  if (!spawn_splash_progress(app, splash, clock)) {
    std::fprintf(stderr, "failed to spawn the splash-progress thread\n");
    std::exit(101);
  }
  if (launch_link) handle_deep_link(app, *launch_link);
  return {};
}

void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  (void)cwd;
  // Brings the main window back from minimised or hidden before focusing it, then handles any deep
  // link in the new arguments.
  if (auto main = app.get_window(config::kMainWindowLabel)) {
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
  }
  if (auto link = deep_link_from_args(args)) handle_deep_link(app, *link);
}

fw::Builder make_builder(StartupInputs inputs) {
  fw::Builder builder;
  for (auto& plugin : inputs.framework_plugins) builder.plugin(std::move(plugin));
  builder.plugin(fw::updater::make_updater_plugin(std::move(inputs.updater_options)));
  builder.plugin(fw::make_single_instance_plugin(
      inputs.args,
      [](fw::App& app, std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, args, cwd);
      },
      inputs.on_handed_over));
  builder.manage(inputs.splash);
  // These are copied out before the lambda so the hook does not refer to inputs, which ends with
  // make_builder. The registry and clock they point to must outlive the app.
  auto registry = inputs.registry;
  auto executable_path = inputs.executable_path;
  auto clock = inputs.clock;
  builder.setup(
      [launch = inputs.launch_link, splash = inputs.splash, registry, executable_path, clock](fw::App& app) {
        return setup_app(app, launch, *splash, *registry, executable_path, *clock);
      });
  if (inputs.capture_state) {
    builder.manage(inputs.capture_state);
  }
  if (inputs.system_audio_state) {
    builder.manage(inputs.system_audio_state);
  }
  builder.manage(std::make_shared<PendingAppUpdate>());
  builder.manage(std::make_shared<PendingDeepLink>(inputs.launch_link));
  // The handler captures the table through a shared_ptr, so the table lives as long as the handler
  // does.
  auto table = std::make_shared<CommandTable>(native_command_table(inputs.services));
  builder.invoke_handler(
      [table](fw::App& app, fw::InvokeCall call) { return dispatch_command(*table, app, std::move(call)); });
  return builder;
}

}  // namespace telvanor
