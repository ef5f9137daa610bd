#pragma once
// The program's framework with one command, "echo", that answers its
// arguments: what both backends' round-trip benchmarks measure against their
// bare echoes.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A page script that runs `batch` pairs of `call` and `baseline` (script
// expressions that await one round trip of a `payload` of `size` bytes of
// text), each pair in an order drawn at random (a fixed alternation can
// line up with the page's periodic garbage collections and charge them all to
// one side), and answers [call milliseconds, baseline milliseconds].
inline std::string paired_batch_script(std::int64_t size, int batch, const std::string& call,
                                       const std::string& baseline) {
  std::string body = R"(
    const payload = {text: 'x'.repeat(SIZE)};
    let call = 0, baseline = 0;
    for (let i = 0; i < BATCH; ++i) {
      payload.i = i;
      const first = Math.random() < 0.5;
      const t0 = performance.now();
      await (first ? CALL : BASELINE);
      const t1 = performance.now();
      await (first ? BASELINE : CALL);
      const t2 = performance.now();
      if (first) { call += t1 - t0; baseline += t2 - t1; }
      else { baseline += t1 - t0; call += t2 - t1; }
    }
    return [call, baseline];)";
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"SIZE", std::to_string(size)},
                                   {"BATCH", std::to_string(batch)},
                                   {"BASELINE", baseline},
                                   {"CALL", call}}) {
    for (std::size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + text.size())) {
      body.replace(at, name.size(), text);
    }
  }
  return body;
}

// The median of the batches' call-over-baseline ratios; 0 without any.
inline double median_ratio(std::vector<double> ratios) {
  if (ratios.empty()) return 0;
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

}  // namespace bridge_bench
