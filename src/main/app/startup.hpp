#pragma once
// Assembling and starting the application: the builder in its order, the
// setup hook and the second-launch callback.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/updater/updater.hpp"
#include "main/commands/dispatcher.hpp"
#include "main/splash/startup_splash.hpp"
#include "platform/desktop/registry_tool.hpp"

namespace native_capture {
class NativeCaptureState;
}
namespace native_system_audio {
struct NativeSystemAudioState;
}

namespace telvanor {

// Everything the process hands the application: the launch link, the splash
// flags and the operating-system services.
struct StartupInputs {
  std::vector<std::string> args;
  std::optional<std::string> launch_link;
  std::shared_ptr<StartupSplashState> splash = std::make_shared<StartupSplashState>();
  platform::RegistryTool* registry = nullptr;
  std::expected<std::string, std::string> executable_path = std::unexpected(std::string("inconnu"));
  base::Clock* clock = &base::system_clock();
  NativeServices services;
  std::vector<std::unique_ptr<fw::Plugin>> framework_plugins;  // after the event plugin
  std::shared_ptr<native_capture::NativeCaptureState> capture_state;
  std::shared_ptr<native_system_audio::NativeSystemAudioState> system_audio_state;
  // The updater's trust and installer folder (the shipped program: system roots, configured key).
  fw::updater::UpdaterOptions updater_options;
  // Ends this process once its launch is handed to the running instance
  // (tests replace it); default: exit code 0.
  std::function<void()> on_handed_over;
};

fw::OpResult<> setup_app(fw::App& app, const std::optional<std::string>& launch_link,
                         const StartupSplashState& splash, platform::RegistryTool& registry,
                         const std::expected<std::string, std::string>& executable_path, base::Clock& clock);

void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);

// The builder with the plugins, managed states, setup hook and dispatcher.
fw::Builder make_builder(StartupInputs inputs);

// Process entry: never returns while the application runs.
int run_desktop(int argc, char** argv);

}  // namespace telvanor
