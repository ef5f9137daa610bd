#pragma once
// The program's framework with one command, "echo", that answers its
// arguments: what both backends' round-trip benchmarks measure against their
// bare echoes.

#include <memory>
#include <utility>

#include "framework/app.hpp"
#include "framework/script/interface_scripts.hpp"

namespace bridge_bench {

inline std::expected<std::unique_ptr<fw::App>, std::string> build_echo_app(
    fw::WindowConfig window, fw::AssetResolver assets, std::unique_ptr<fw::Backend> backend) {
  fw::Context context;
  window.visible = true;
  context.config.windows = {std::move(window)};
  context.assets = std::move(assets);
  context.init_scripts = {fw::framework_interface_script()};
  return fw::Builder()
      .invoke_handler([](fw::App&, fw::InvokeCall call) {
        if (call.command != "echo") return false;
        call.responder.resolve_json_text(call.args.dump());
        return true;
      })
      .build(std::move(context), std::move(backend));
}

}  // namespace bridge_bench
