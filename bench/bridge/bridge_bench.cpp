// The command round trip from page script to native code and back
// (core.invoke -> the bridge's sender -> message handler -> key check -> App
// routing -> invoke handler -> responder -> script in the page), beside bare
// echoes in the same webview (postMessage -> native -> evaluate script): one
// posted from the page's own world, as the bridge posts, and one posted from
// an isolated world that the page reaches by an event (the way a bridge in
// its own world is reached). Both echoes answer with a call whose one
// argument is the value, as the bridge does. Needs an X display in $DISPLAY.
//
// Each iteration runs a batch of sequential calls inside the page and takes
// the page's own clock, so the cost of starting the batch is not counted.
//
// The figures follow the machine's load closely (several processes take turns
// on every call): compare them from one run with interleaved repetitions,
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// or read the paired benchmarks' `ratio`: they alternate runs of calls and of
// their baseline inside one batch (each pair's order drawn at random), so that
// both see the same moments of the machine, and report the median over
// batches of the call's time over the baseline's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "echo_app.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "gtk_fixture.hpp"
#include "test_assets.hpp"

namespace {

constexpr int kBatch = 200;
constexpr const char* kEchoWorld = "bench-echo";
constexpr const char* kInvoke = "window.__DESKTOP_SHELL__.core.invoke('echo', payload)";

struct BenchApp {
  std::unique_ptr<webview_test::TestAssets> assets;
  std::unique_ptr<fw::App> app;
  WebKitWebView* view = nullptr;
};

void on_bare_echo(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
  // Hands the value straight back, as the bridge's answer does.
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string script = "window.__bareEchoDone(" + std::string(text) + ")";
  g_free(text);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

BenchApp* bench_app() {
  static BenchApp* shared = []() -> BenchApp* {
    if (std::getenv("DISPLAY") == nullptr) return nullptr;
    auto* bench = new BenchApp;
    bench->assets = std::make_unique<webview_test::TestAssets>(std::map<std::string, std::string>{
        {"/index.html", "<!doctype html><html><body>bench</body></html>"}});
    auto built = bridge_bench::build_echo_app(
        gtk_test::main_window_config(), fw::AssetResolver(bench->assets->table()), fw::make_gtk_backend());
    if (!built) return nullptr;
    bench->app = std::move(*built);
    auto native = std::dynamic_pointer_cast<fw::gtk::GtkNativeWindow>(bench->app->native_window("main"));
    bench->view = native->web_view();
    if (!gtk_test::wait_loaded(bench->view)) return nullptr;

    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(bench->view);
    g_signal_connect(manager, "script-message-received::bareEcho", G_CALLBACK(on_bare_echo), bench->view);
    webkit_user_content_manager_register_script_message_handler(manager, "bareEcho");
    gtk_test::run_script(bench->view, R"(
      window.bareEcho = (value) => new Promise((resolve) => {
        window.__bareEchoDone = resolve;
        window.webkit.messageHandlers.bareEcho.postMessage(JSON.stringify(value));
      });
      window.bareIsolatedEcho = (value) => new Promise((resolve) => {
        window.__bareEchoDone = resolve;
        window.dispatchEvent(new CustomEvent("__bareEchoCall", {detail: JSON.stringify(value)}));
      });
      return true;)");
    // The isolated world's half: a handler of its own, reached by the event.
    g_signal_connect(manager, "script-message-received::bareIsolatedEcho", G_CALLBACK(on_bare_echo),
                     bench->view);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, "bareIsolatedEcho",
                                                                         kEchoWorld);
    const char* isolated_side = R"(
      const native = window.webkit.messageHandlers.bareIsolatedEcho;
      window.addEventListener("__bareEchoCall", (event) => {
        event.stopImmediatePropagation();
        native.postMessage(event.detail);
      }, true);)";
    webkit_web_view_evaluate_javascript(bench->view, isolated_side, -1, kEchoWorld, nullptr, nullptr, nullptr,
                                        nullptr);
    if (!gtk_test::run_script(bench->view, "return await window.bareIsolatedEcho(1) === 1;").ok)
      return nullptr;
    return bench;
  }();
  return shared;
}

void run_batches(benchmark::State& state, const std::string& call) {
  BenchApp* bench = bench_app();
  if (bench == nullptr) {
    state.SkipWithError("no X display or the webview did not start");
    return;
  }
  const std::string body = "const payload = {text: 'x'.repeat(" + std::to_string(state.range(0)) +
                           ")};\nconst start = performance.now();\nfor (let i = 0; i < " +
                           std::to_string(kBatch) + "; ++i) { payload.i = i; await " + call +
                           "; }\nreturn performance.now() - start;";
  for (auto _ : state) {
    gtk_test::ScriptResult result = gtk_test::run_script(bench->view, body);
    if (!result.ok || !result.value.is_number()) {
      state.SkipWithError(result.error.c_str());
      return;
    }
    state.SetIterationTime(result.value.get<double>() / 1000.0);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0) * 2);
}

// Pairs of a call and its baseline, `kBatch` of each per iteration.
void run_pairs(benchmark::State& state, const std::string& call, const std::string& baseline) {
  BenchApp* bench = bench_app();
  if (bench == nullptr) {
    state.SkipWithError("no X display or the webview did not start");
    return;
  }
  bridge_bench::run_paired_batches(state, kBatch, call, baseline, [&](const std::string& body) {
    gtk_test::ScriptResult result = gtk_test::run_script(bench->view, body);
    return result.ok ? std::optional<fw::Json>(result.value) : std::nullopt;
  });
}

void BM_InvokeRoundTrip(benchmark::State& state) {
  run_batches(state, kInvoke);
}

void BM_BareMessageHandlerEcho(benchmark::State& state) {
  run_batches(state, "window.bareEcho(payload)");
}

void BM_BareIsolatedWorldEcho(benchmark::State& state) {
  run_batches(state, "window.bareIsolatedEcho(payload)");
}

void BM_InvokePairedWithBareEcho(benchmark::State& state) {
  run_pairs(state, kInvoke, "window.bareEcho(payload)");
}

// The pairing's own control: the same echo on both sides, whose ratio is 1
// when neither side of a pair is favoured.
void BM_BareEchoPairedWithItself(benchmark::State& state) {
  run_pairs(state, "window.bareEcho(payload)", "window.bareEcho(payload)");
}

void BM_InvokePairedWithIsolatedWorldEcho(benchmark::State& state) {
  run_pairs(state, kInvoke, "window.bareIsolatedEcho(payload)");
}

BENCHMARK(BM_BareMessageHandlerEcho)->Arg(16)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareIsolatedWorldEcho)->Arg(16)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvokeRoundTrip)->Arg(16)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
// The call's time per batch; `ratio` is the figure to read.
void paired_runs(benchmark::internal::Benchmark* paired) {
  paired->Arg(16)->Arg(64 << 10)->Iterations(31)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_InvokePairedWithBareEcho)->Apply(paired_runs);
BENCHMARK(BM_BareEchoPairedWithItself)->Apply(paired_runs);
BENCHMARK(BM_InvokePairedWithIsolatedWorldEcho)->Apply(paired_runs);

}  // namespace

BENCHMARK_MAIN();
