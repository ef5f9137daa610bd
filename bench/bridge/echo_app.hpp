#pragma once
// The program's framework with one command, "echo", that answers its
// arguments: what both backends' round-trip benchmarks measure against their
// bare echoes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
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
        // As the application's commands answer: a value the responder writes.
        call.responder.resolve(fw::OrderedJson(call.args));
        return true;
      })
      .build(std::move(context), std::move(backend));
}

// A page script that runs `batch` calls of `call` and as many of `baseline`
// (script expressions that await one round trip of a `payload` of `size`
// bytes of text), in pairs of runs of `kRun` calls each, each pair in an order
// drawn at random (a fixed alternation can line up with the page's periodic
// garbage collections and charge them all to one side), and answers
// [call milliseconds, baseline milliseconds]. A run is timed whole: the page
// clock ticks by whole milliseconds in WebKit (a tenth of one in Chromium),
// coarser than one small round trip, and a run of them spans several ticks.
inline constexpr int kRun = 20;

inline std::string paired_batch_script(std::int64_t size, int batch, const std::string& call,
                                       const std::string& baseline) {
  std::string body = R"(
    const payload = {text: 'x'.repeat(SIZE)};
    let call = 0, baseline = 0;
    for (let i = 0; i < BATCH; i += RUN) {
      const first = Math.random() < 0.5;
      const t0 = performance.now();
      for (let j = 0; j < RUN; ++j) { payload.i = i + j; await (first ? CALL : BASELINE); }
      const t1 = performance.now();
      for (let j = 0; j < RUN; ++j) { payload.i = i + j; await (first ? BASELINE : CALL); }
      const t2 = performance.now();
      if (first) { call += t1 - t0; baseline += t2 - t1; }
      else { baseline += t1 - t0; call += t2 - t1; }
    }
    return [call, baseline];)";
  for (const auto& [name, text] : {std::pair<std::string, std::string>{"SIZE", std::to_string(size)},
                                   {"BATCH", std::to_string(batch)},
                                   {"RUN", std::to_string(kRun)},
                                   {"BASELINE", baseline},
                                   {"CALL", call}}) {
    for (std::size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + text.size())) {
      body.replace(at, name.size(), text);
    }
  }
  return body;
}

// Runs `call` and `baseline` in pairs, `batch` of each per iteration, through
// `run` (a page script's result, or nothing when it failed), and reports the
// median over iterations of the call's time over the baseline's as `ratio`.
inline void run_paired_batches(benchmark::State& state, int batch, const std::string& call,
                               const std::string& baseline,
                               const std::function<std::optional<fw::Json>(const std::string&)>& run) {
  const std::string body = paired_batch_script(state.range(0), batch, call, baseline);
  std::vector<double> ratios;
  for (auto _ : state) {
    const std::optional<fw::Json> result = run(body);
    if (!result || !result->is_array() || result->size() != 2) {
      state.SkipWithError("the paired batch failed");
      return;
    }
    const double call_ms = (*result)[0].get<double>();
    const double baseline_ms = (*result)[1].get<double>();
    if (baseline_ms > 0) ratios.push_back(call_ms / baseline_ms);
    state.SetIterationTime(call_ms / 1000.0);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
}

}  // namespace bridge_bench
