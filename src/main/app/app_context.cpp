/*
 * Fills a framework context from the build's configuration constants, the given asset table and
 * the main permission table. The interface scripts are added only when the configuration enables
 * the global API.
 */
#include "main/app/app_context.hpp"

#include "config/app_config.hpp"
#include "config/capabilities/permission_table.hpp"
#include "framework/script/interface_scripts.hpp"

namespace telvanor {

fw::Context build_app_context(const fw::EmbeddedAssetTable& assets) {
  fw::Context context;
  context.config = config::app_config();
  context.assets = fw::AssetResolver(assets);
  context.default_icon = config::default_window_icon();
  context.package = config::package_info();
  context.permissions = config::main_permission_table();
  if (context.config.with_global_api) {
    context.init_scripts = {fw::framework_interface_script(), fw::updater_interface_script()};
  }
  return context;
}

// Gives the same result as build_app_context; run_desktop calls it on a spawned thread.
fw::Context build_context_thread(const fw::EmbeddedAssetTable& assets) {
  return build_app_context(assets);
}

}  // namespace telvanor
