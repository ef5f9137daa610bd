#include <cstdio>

#include "base/termination.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "config/app_config.hpp"
#include "config/embedded_assets.hpp"
#include "framework/plugins/core_plugins.hpp"
#include "main/app/app_context.hpp"
#include "main/app/startup.hpp"
#include "main/app/updater_trust.hpp"
#include "main/app/webview.hpp"
#include "main/deep_links/deep_link.hpp"
#include "main/deep_links/url_protocol.hpp"
#include "main/downloads/downloads.hpp"
#include "native_capture/capture_commands.hpp"
#include "native_system_audio/system_audio_state.hpp"
#include "platform/audio/pulse_audio_platform.hpp"
#include "platform/continuous_capture/x11_continuous_capture.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/save_dialog.hpp"
#include "platform/desktop/url_opener.hpp"
#include "platform/input/input_hooks.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/window_services/x11_window_services.hpp"

// The process as it runs on this desktop: the chosen webview backend and the real ports.
namespace telvanor {

int run_desktop(int argc, char** argv) {
  StartupInputs inputs;
  for (int i = 0; i < argc; ++i) inputs.args.push_back(base::sanitize_utf8(argv[i]));
  inputs.launch_link = deep_link_from_args(inputs.args);

  // The operating-system services live as long as the process.
  static auto registry =
      platform::make_xdg_registry_tool(desktop_identity(config::app_config(), config::default_window_icon()));
  static auto opener = platform::make_xdg_url_opener();
  static auto clipboard = platform::make_x11_clipboard_reader(webview_own_clipboard_text());
  static std::shared_ptr<platform::ScreenCaptureLibrary> screens = platform::make_x11_screen_capture();
  static auto save_dialog = make_webview_save_dialog();
  static DownloadServices downloads(*save_dialog);
  inputs.registry = registry.get();
  inputs.executable_path = platform::current_executable_path();
  // Lives as long as the process (the hook thread keeps using it), but stops
  // before the application goes away (below): its procedures emit into it.
  static platform::InputHooks* input_hooks = platform::make_x11_input_hooks().release();
  inputs.services = NativeServices{opener.get(), clipboard.get(), screens.get(), &downloads, input_hooks};
  inputs.framework_plugins = fw::core_plugins(webview_desktop_services());
  inputs.capture_state = native_capture::make_native_capture_state(
      native_capture::CaptureServices{screens, platform::make_x11_continuous_capture(),
                                      platform::make_x11_window_services(), config::page_origin()});
  inputs.system_audio_state =
      native_system_audio::make_native_system_audio_state(platform::make_pulse_audio_platform());

  inputs.updater_options = desktop_updater_options();

  fw::Builder builder = make_builder(std::move(inputs));

  fw::EmbeddedAssetTable assets = config::embedded_asset_table();
  auto context_thread = base::spawn_thread("app-context", kContextThreadStack,
                                           [&assets] { return build_context_thread(assets); });
  if (!context_thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  auto context = context_thread->join();
  if (!context) {
    std::fprintf(stderr, "the generated application context failed abnormally during creation: %s\n",
                 context.error().c_str());
    return 101;
  }
  auto app = builder.build(std::move(*context), make_webview_backend(*opener));
  if (!app) {
    std::fprintf(stderr, "%s%s\n", fw::kRunFailurePrefix, app.error().c_str());
    return fw::kRunFailureExitCode;
  }
  // Asked to end (SIGTERM): dialogs close, transfers stop and their
  // temporary files go, then the loop ends as if the last window had closed.
  (void)base::on_termination([handle = fw::AppHandle(**app)] {
    downloads.shut_down();
    handle.with([](fw::App& running) { running.run_on_main_thread([&running] { running.exit(0); }); });
  });
  int code = (*app)->run();
  input_hooks->stop();
  // Nothing can answer a dialog once the loop is over; let the downloads end
  // so that the application's pools can finish.
  downloads.shut_down();
  return code;
}

}  // namespace telvanor
