// The command round trip of the Qt WebEngine backend from page script to
// native code and back (core.invoke -> the page's message to itself ->
// isolated world -> web channel -> App routing -> invoke handler ->
// responder -> script in the page), beside bare echoes on the same transport
// without our bridge: pages of their own whose web channel object hands each
// text straight back as script (web channel -> native -> runJavaScript), with
// the channel in the page's own world, and in an isolated world that the page
// reaches by an event, as the bridge must be; and, as the bridge answers a
// call that native code answers at once, in the web channel's reply to the
// call, which the isolated world hands to the page by an event.
// Needs an X display in $DISPLAY.
//
// Each iteration runs a batch of sequential calls inside the page and takes
// the page's own clock, so the cost of starting the batch is not counted.
//
// The figures follow the machine's load closely (several processes take turns
// on every call): compare them from one run with interleaved repetitions,
//   --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// or read BM_QtInvokePairedWithReplyEcho's `ratio`: in the application's own
// page, it alternates runs of calls and of a bare echo answered in the reply of the
// bridge's own web channel (from a second channel client in the bridge's
// world), and reports the median over batches of the call's time over the
// echo's.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "echo_app.hpp"
#include "framework/app.hpp"
#include "framework/qt/qt_backend.hpp"
#include "framework/qt/qt_window.hpp"
#include "test_assets.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kBatch = 200;
constexpr const char* kInvoke = "window.__DESKTOP_SHELL__.core.invoke('echo', payload)";

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
  // Sleeps between events: a busy loop would take the cores from the web
  // processes being measured. The timer only wakes the loop to check the deadline.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QTimer wake;
  wake.start(100);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The bare echo's only web channel object; answers run in the page's world.
class BareEcho final : public QObject {
  Q_OBJECT

 public:
  explicit BareEcho(QWebEnginePage* page) : page_(page) {}

  Q_INVOKABLE void echo(const QString& text) {
    page_->runJavaScript(QStringLiteral("window.__bareEchoDone(") + text + QStringLiteral(")"));
  }
  Q_INVOKABLE QString echo_in_reply(const QString& text) { return text; }
  Q_INVOKABLE void report(double milliseconds) { result = milliseconds; }
  Q_INVOKABLE void ready() { connected = true; }

  std::optional<double> result;
  bool connected = false;

 private:
  QWebEnginePage* page_;
};

// The isolated world that a bare echo's web channel lives in when it stands
// where the bridge does; the page's own world is 0.
constexpr quint32 kIsolatedWorld = 11;

struct BarePage {
  QWebEngineView* view = nullptr;
  BareEcho* echo = nullptr;
};

// The bridge's isolated world in the application's page.
constexpr quint32 kBridgeWorld = 11;

// A second web channel client beside the bridge's in its world, for the
// paired echo only. Each message is read once and handed to the client whose
// call it answers: this client's calls carry ids from kPairedIds on, and its
// init's answer is id 0 (the bridge's own init was answered long before).
const char* kPairedSide = R"(
  (() => {
    const kPairedIds = 1e9;
    const transport = qt.webChannelTransport;
    const bridge = transport.onmessage;
    const proxy = {send: (text) => transport.send(text), onmessage: null};
    const channel = new QWebChannel(proxy, (c) => {
      const native = c.objects.pairedEcho;
      const replied = (text) => window.dispatchEvent(new CustomEvent("pairedAnswer", {detail: text}));
      window.addEventListener("pairedCall", (event) => native.echo_in_reply(event.detail, replied), true);
      native.ready();
    });
    channel.execId = kPairedIds;
    transport.onmessage = (message) => {
      const data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
      const read = {data};
      if (typeof data.id === "number" && (data.id === 0 || data.id >= kPairedIds)) {
        proxy.onmessage(read);
        return;
      }
      bridge(read);
      if (data.id === undefined) proxy.onmessage(read);
    };
  })();)";
const char* kPairedPageSide = R"(
  window.addEventListener("pairedAnswer", (event) => window.__pairedDone(JSON.parse(event.detail)), true);
  window.pairedEcho = (value) => new Promise((resolve) => {
    window.__pairedDone = resolve;
    window.dispatchEvent(new CustomEvent("pairedCall", {detail: JSON.stringify(value)}));
  });)";

struct BenchApp {
  std::unique_ptr<webview_test::TestAssets> assets;
  std::unique_ptr<fw::App> app;
  std::shared_ptr<fw::qt::QtNativeWindow> window;
  QWebEngineProfile* bare_profile = nullptr;
  BarePage page_world;         // the web channel in the page's own world
  BarePage isolated_world;     // in an isolated world that the page reaches by an event, as the bridge is
  BarePage reply;              // the same, answered in the channel's reply
  BareEcho* paired = nullptr;  // on the bridge's own channel, in the application's page
};

std::optional<fw::Json> run_in_app_json(BenchApp& bench, const std::string& body) {
  std::optional<std::pair<bool, fw::Json>> answer;
  bench.window->eval_async_function(body,
                                    [&](bool ok, fw::Json value) { answer.emplace(ok, std::move(value)); });
  if (!spin_until([&] { return answer.has_value(); }) || !answer->first) return std::nullopt;
  return std::move(answer->second);
}

std::optional<double> run_in_app(BenchApp& bench, const std::string& body) {
  auto value = run_in_app_json(bench, body);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<double> run_in_bare(BarePage& bare, const std::string& body) {
  bare.echo->result.reset();
  bare.view->page()->runJavaScript(
      QString::fromStdString("(async () => {\n" + body + "\n})().then((ms) => window.__bareReport(ms));"));
  if (!spin_until([&] { return bare.echo->result.has_value(); })) return std::nullopt;
  return bare.echo->result;
}

// `window.bareEcho(value)`: the value's JSON text to native code and back as
// script, with the web channel in the page's own world.
const char* kPageWorldEcho = R"(
  new QWebChannel(qt.webChannelTransport, (channel) => {
    const native = channel.objects.bareEcho;
    window.__bareReport = (ms) => native.report(ms);
    window.bareEcho = (value) => new Promise((resolve) => {
      window.__bareEchoDone = resolve;
      native.echo(JSON.stringify(value));
    });
    native.ready();
  });)";

// The same with the web channel in an isolated world.
const char* kIsolatedWorldSide = R"(
  new QWebChannel(qt.webChannelTransport, (channel) => {
    const native = channel.objects.bareEcho;
    window.addEventListener("bareCall", (event) => native.echo(event.detail), true);
    window.addEventListener("bareReport", (event) => native.report(event.detail), true);
    native.ready();
  });)";
const char* kIsolatedWorldPageSide = R"(
  window.__bareReport = (ms) => window.dispatchEvent(new CustomEvent("bareReport", {detail: ms}));
  window.bareEcho = (value) => new Promise((resolve) => {
    window.__bareEchoDone = resolve;
    window.dispatchEvent(new CustomEvent("bareCall", {detail: JSON.stringify(value)}));
  });)";

// The same again, with the answer in the channel's reply.
const char* kReplySide = R"(
  new QWebChannel(qt.webChannelTransport, (channel) => {
    const native = channel.objects.bareEcho;
    const replied = (text) => window.dispatchEvent(new CustomEvent("bareAnswer", {detail: text}));
    window.addEventListener("bareCall", (event) => native.echo_in_reply(event.detail, replied), true);
    window.addEventListener("bareReport", (event) => native.report(event.detail), true);
    native.ready();
  });)";
const char* kReplyPageSide = R"(
  window.__bareReport = (ms) => window.dispatchEvent(new CustomEvent("bareReport", {detail: ms}));
  window.addEventListener("bareAnswer", (event) => window.__bareEchoDone(JSON.parse(event.detail)), true);
  window.bareEcho = (value) => new Promise((resolve) => {
    window.__bareEchoDone = resolve;
    window.dispatchEvent(new CustomEvent("bareCall", {detail: JSON.stringify(value)}));
  });)";

enum class BareKind { kPageWorld, kIsolated, kReply };

std::optional<BarePage> start_bare(QWebEngineProfile* profile, BareKind kind) {
  const bool isolated = kind != BareKind::kPageWorld;
  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!client.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString client_text = QString::fromUtf8(client.readAll());
  BarePage bare;
  auto* page = new QWebEnginePage(profile);
  bare.view = new QWebEngineView();
  bare.view->setPage(page);
  bare.echo = new BareEcho(page);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("bareEcho"), bare.echo);
  page->setWebChannel(channel, isolated ? kIsolatedWorld : 0);
  bool loaded = false;
  QObject::connect(page, &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
  page->setHtml(QStringLiteral("<!doctype html><html><body>bare</body></html>"));
  bare.view->resize(800, 600);
  bare.view->show();
  if (!spin_until([&] { return loaded; })) return std::nullopt;
  if (kind == BareKind::kIsolated) {
    page->runJavaScript(QString::fromUtf8(kIsolatedWorldPageSide), 0);
    page->runJavaScript(client_text + QString::fromUtf8(kIsolatedWorldSide), kIsolatedWorld);
  } else if (kind == BareKind::kReply) {
    page->runJavaScript(QString::fromUtf8(kReplyPageSide), 0);
    page->runJavaScript(client_text + QString::fromUtf8(kReplySide), kIsolatedWorld);
  } else {
    page->runJavaScript(client_text + QString::fromUtf8(kPageWorldEcho), 0);
  }
  if (!spin_until([&] { return bare.echo->connected; })) return std::nullopt;
  return bare;
}

bool start_paired(BenchApp& bench) {
  QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!client.open(QIODevice::ReadOnly)) return false;
  QWebEnginePage* page = bench.window->page();
  if (page == nullptr || page->webChannel() == nullptr) return false;
  bench.paired = new BareEcho(page);
  page->webChannel()->registerObject(QStringLiteral("pairedEcho"), bench.paired);
  page->runJavaScript(QString::fromUtf8(kPairedPageSide), 0);
  page->runJavaScript(QString::fromUtf8(client.readAll()) + QString::fromUtf8(kPairedSide), kBridgeWorld);
  return spin_until([&] { return bench.paired->connected; });
}

BenchApp* bench_app() {
  static BenchApp* shared = []() -> BenchApp* {
    if (std::getenv("DISPLAY") == nullptr) return nullptr;
    auto* bench = new BenchApp;
    bench->assets = std::make_unique<webview_test::TestAssets>(std::map<std::string, std::string>{
        {"/index.html", "<!doctype html><html><body>bench</body></html>"}});
    fw::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.width = 800;
    window.height = 600;
    auto built = bridge_bench::build_echo_app(window, fw::AssetResolver(bench->assets->table()),
                                              fw::make_qt_backend());
    if (!built) return nullptr;
    bench->app = std::move(*built);
    bench->window = std::dynamic_pointer_cast<fw::qt::QtNativeWindow>(bench->app->native_window("main"));
    if (!bench->window) return nullptr;
    bool ready = spin_until([&] {
      auto found = run_in_app(
          *bench, "return document.readyState === 'complete' && !!window.__DESKTOP_SHELL__ ? 1 : 0;");
      return found && *found == 1;
    });
    if (!ready) return nullptr;
    bench->bare_profile = new QWebEngineProfile();
    auto page_world = start_bare(bench->bare_profile, BareKind::kPageWorld);
    auto isolated_world = start_bare(bench->bare_profile, BareKind::kIsolated);
    auto reply = start_bare(bench->bare_profile, BareKind::kReply);
    if (!page_world || !isolated_world || !reply) return nullptr;
    bench->page_world = *page_world;
    bench->isolated_world = *isolated_world;
    bench->reply = *reply;
    if (!start_paired(*bench)) return nullptr;
    return bench;
  }();
  return shared;
}

std::string batch(const benchmark::State& state, const std::string& call) {
  return "const payload = {text: 'x'.repeat(" + std::to_string(state.range(0)) +
         ")};\nconst start = performance.now();\nfor (let i = 0; i < " + std::to_string(kBatch) +
         "; ++i) { payload.i = i; await " + call + "; }\nreturn performance.now() - start;";
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0) * 2);
}

void BM_QtInvokeRoundTrip(benchmark::State& state) {
  BenchApp* bench = bench_app();
  if (bench == nullptr) {
    state.SkipWithError("no X display or the webview did not start");
    return;
  }
  const std::string body = batch(state, kInvoke);
  for (auto _ : state) {
    auto milliseconds = run_in_app(*bench, body);
    if (!milliseconds) {
      state.SkipWithError("the batch failed");
      return;
    }
    state.SetIterationTime(*milliseconds / 1000.0);
  }
  finish(state);
}

void run_bare(benchmark::State& state, BarePage BenchApp::*which) {
  BenchApp* bench = bench_app();
  if (bench == nullptr) {
    state.SkipWithError("no X display or the webview did not start");
    return;
  }
  const std::string body = batch(state, "window.bareEcho(payload)");
  for (auto _ : state) {
    auto milliseconds = run_in_bare(bench->*which, body);
    if (!milliseconds) {
      state.SkipWithError("the batch failed");
      return;
    }
    state.SetIterationTime(*milliseconds / 1000.0);
  }
  finish(state);
}

// Pairs of `call` and `baseline` in the application's page, `kBatch` of each
// per iteration.
void run_pairs(benchmark::State& state, const std::string& call, const std::string& baseline) {
  BenchApp* bench = bench_app();
  if (bench == nullptr) {
    state.SkipWithError("no X display or the webview did not start");
    return;
  }
  bridge_bench::run_paired_batches(state, kBatch, call, baseline,
                                   [&](const std::string& body) { return run_in_app_json(*bench, body); });
}

void BM_QtInvokePairedWithReplyEcho(benchmark::State& state) {
  run_pairs(state, kInvoke, "window.pairedEcho(payload)");
}

// The pairing's own control: the same echo on both sides, whose ratio is 1
// when neither side of a pair is favoured.
void BM_QtReplyEchoPairedWithItself(benchmark::State& state) {
  run_pairs(state, "window.pairedEcho(payload)", "window.pairedEcho(payload)");
}

void BM_QtBareWebChannelEcho(benchmark::State& state) {
  run_bare(state, &BenchApp::page_world);
}

void BM_QtBareIsolatedWorldEcho(benchmark::State& state) {
  run_bare(state, &BenchApp::isolated_world);
}

void BM_QtBareReplyEcho(benchmark::State& state) {
  run_bare(state, &BenchApp::reply);
}

BENCHMARK(BM_QtBareWebChannelEcho)->Arg(16)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtBareIsolatedWorldEcho)->Arg(16)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtBareReplyEcho)->Arg(16)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QtInvokeRoundTrip)->Arg(16)->Arg(64 << 10)->UseManualTime()->Unit(benchmark::kMicrosecond);
void paired_runs(benchmark::internal::Benchmark* paired) {
  paired->Arg(16)->Arg(64 << 10)->Iterations(31)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_QtInvokePairedWithReplyEcho)->Apply(paired_runs);
BENCHMARK(BM_QtReplyEchoPairedWithItself)->Apply(paired_runs);

}  // namespace

#include "qt_bridge_bench.moc"

BENCHMARK_MAIN();
