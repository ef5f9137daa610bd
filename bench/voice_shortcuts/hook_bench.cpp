// The hook procedures run for every key and button of the desktop while the
// system waits for them. Each case is one call, beside the baseline of an
// empty call through a function pointer of the same signature:
//   a message filtered before any lock (a mouse move);
//   a key press and release that match no binding;
//   a key press and release that each emit an action to both windows.
// The procedures are the program's own, over the process-wide runtime; the
// observer is the X11 one without a display, which passes events on.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "config/app_config.hpp"
#include "framework/headless/headless_backend.hpp"
#include "main/voice_shortcuts/voice_shortcuts.hpp"

namespace {

using namespace telvanor;

struct Setup {
  fw::HeadlessBackend* backend = nullptr;
  std::unique_ptr<fw::App> app;
  std::unique_ptr<platform::InputHooks> input = platform::make_x11_input_hooks(":9987");

  Setup() {
    auto made = std::make_unique<fw::HeadlessBackend>();
    backend = made.get();
    fw::Context context;
    context.config = config::app_config();
    app = std::move(*fw::Builder().build(std::move(context), std::move(made)));
  }

  // Stores the bindings; the first call publishes the runtime for the procedures.
  void configure(const char* microphone, const char* push_to_talk) {
    GlobalVoiceShortcutConfig config;
    config.microphone_toggle_shortcut = microphone;
    config.microphone_toggle_enabled = true;
    config.push_to_talk_shortcut = push_to_talk;
    config.push_to_talk_enabled = true;
    (void)configure_global_voice_shortcuts(*app, input.get(), config);
    while (HOOK_RUNTIME.peek() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

Setup& setup() {
  static Setup& made = *new Setup();
  return made;
}

__attribute__((noinline)) platform::HookResult empty_proc(
    int code, std::uintptr_t message, const platform::KeyboardEventRecord* event) noexcept {
  benchmark::DoNotOptimize(event);
  return code + static_cast<platform::HookResult>(message) * 0;
}

using Proc = platform::HookResult (*)(int, std::uintptr_t, const platform::KeyboardEventRecord*) noexcept;

void run_keys(benchmark::State& state, Proc proc, std::uint32_t vk) {
  platform::KeyboardEventRecord record;
  record.vk_code = vk;
  volatile Proc call = proc;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::uintptr_t message = (n & 1) == 0 ? platform::kKeyDown : platform::kKeyUp;
    benchmark::DoNotOptimize(call(0, message, &record));
    // Delivered events pile up in the headless windows' log.
    if ((++n & 1023) == 0) setup().backend->log()->clear();
  }
  setup().backend->log()->clear();
  state.SetItemsProcessed(state.iterations());
}

void BM_EmptyCall(benchmark::State& state) {
  run_keys(state, empty_proc, 'Q');
}

void BM_FilteredMouseMove(benchmark::State& state) {
  setup().configure("mouse:0", "mouse:2");
  platform::MouseEventRecord record;
  for (auto _ : state) benchmark::DoNotOptimize(mouse_hook_proc(0, platform::kMouseMove, &record));
  state.SetItemsProcessed(state.iterations());
}

void BM_KeyMatchingNothing(benchmark::State& state) {
  setup().configure("keyboard:KeyM", "keyboard:ControlLeft");
  run_keys(state, keyboard_hook_proc, 'Q');
}

void BM_KeyEmittingAnAction(benchmark::State& state) {
  // Push-to-talk: the press and the release each emit.
  setup().configure("keyboard:KeyQ", "keyboard:ControlLeft");
  run_keys(state, keyboard_hook_proc, 162);
}

BENCHMARK(BM_EmptyCall);
BENCHMARK(BM_FilteredMouseMove);
BENCHMARK(BM_KeyMatchingNothing);
BENCHMARK(BM_KeyEmittingAnAction);

}  // namespace

BENCHMARK_MAIN();
