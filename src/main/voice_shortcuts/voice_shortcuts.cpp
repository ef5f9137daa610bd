/*
 * Keeps the process-wide voice-shortcut runtime and turns desktop-wide key and mouse-button events
 * into shortcut events. A configure call fills the runtime slot once and stores the latest
 * bindings under their mutex. Only when no hook thread is marked started does it launch a detached
 * thread. That thread publishes the same runtime into the hook slot, installs both observers and
 * pumps messages. The hook procedures read the hook slot, classify each event as a press or a
 * release, and track held inputs so repeats are dropped. They emit one event per matching enabled
 * binding, then pass the event on.
 */
#include "main/voice_shortcuts/voice_shortcuts.hpp"

#include "base/thread.hpp"
#include "main/voice_shortcuts/voice_shortcut_bindings.hpp"

namespace telvanor {
namespace {

// The runtime outlives everything: the hook thread may read these slots until
// the very end of the process, after static destructors have begun.
RuntimeSlot& leaked_slot() {
  return *new RuntimeSlot();
}

// A message that is neither a press nor a release maps to kNone and is only passed on.
enum class Edge { kNone, kDown, kUp };

// The regular and system variants of a key message map to the same edge, so a binding matches
// either.
Edge key_edge(std::uintptr_t message) {
  switch (message) {
    case platform::kKeyDown:
    case platform::kSysKeyDown:
      return Edge::kDown;
    case platform::kKeyUp:
    case platform::kSysKeyUp:
      return Edge::kUp;
    default:
      return Edge::kNone;
  }
}

// Buttons are numbered 0 for left, 1 for middle, 2 for right, 3 for back and 4 for forward; this
// number is what matches_mouse_binding receives.
struct ButtonEdge {
  Edge edge = Edge::kNone;
  std::uint8_t button = 0;
};

ButtonEdge button_edge(std::uintptr_t message, const platform::MouseEventRecord* event) {
  switch (message) {
    case platform::kLeftButtonDown:
      return {Edge::kDown, 0};
    case platform::kLeftButtonUp:
      return {Edge::kUp, 0};
    case platform::kMiddleButtonDown:
      return {Edge::kDown, 1};
    case platform::kMiddleButtonUp:
      return {Edge::kUp, 1};
    case platform::kRightButtonDown:
      return {Edge::kDown, 2};
    case platform::kRightButtonUp:
      return {Edge::kUp, 2};
    case platform::kExtraButtonDown:
    case platform::kExtraButtonUp: {
      // Only the extra buttons need the event record. Which one it is comes from the high 16 bits
      // of mouse_data, and any value other than back or forward yields no edge.
      if (event == nullptr) return {};
      std::uint32_t which = event->mouse_data >> 16;
      if (which != platform::kExtraButtonBack && which != platform::kExtraButtonForward) return {};
      Edge edge = message == platform::kExtraButtonDown ? Edge::kDown : Edge::kUp;
      return {edge, static_cast<std::uint8_t>(which == platform::kExtraButtonBack ? 3 : 4)};
    }
    default:
      return {};
  }
}

// A poisoned config lock yields a default config, whose enable flags are all false, so no binding
// fires.
GlobalVoiceShortcutConfig current_config(VoiceShortcutRuntime& runtime) {
  auto guard = runtime.shortcut_config.lock();
  if (guard.poisoned()) return GlobalVoiceShortcutConfig{};
  return *guard;
}

// Records the input in its pressed set; true for a fresh press (false for a
// repeat, or when the set cannot be used).
template <class Input>
bool note_press(base::Mutex<std::set<Input>>& pressed, Input input) {
  auto guard = pressed.lock();
  if (guard.poisoned()) return false;
  // insert reports false when the input is already held, so repeated press messages with no
  // release between them fire only once.
  return guard->insert(input).second;
}

template <class Input>
void note_release(base::Mutex<std::set<Input>>& pressed, Input input) {
  auto guard = pressed.lock();
  if (!guard.poisoned()) guard->erase(input);
}

// The actions of a press or release of `input`, emitted one by one.
template <class Input, class Matches>
void react(VoiceShortcutRuntime& runtime, base::Mutex<std::set<Input>>& pressed, Edge edge, Input input,
           Matches matches) {
  // The config is copied and its lock released before any emit, so event delivery happens outside
  // the config lock and a new configuration applies from the next event.
  GlobalVoiceShortcutConfig config = current_config(runtime);
  fw::App& app = *runtime.app_handle;
  if (edge == Edge::kDown) {
    if (!note_press(pressed, input)) return;
    // Each enabled binding is tested on its own, so one input bound to several actions emits all
    // of them, in the order microphone, video, playback, push-to-talk.
    if (config.microphone_toggle_enabled && matches(config.microphone_toggle_shortcut, input)) {
      emit_voice_shortcut(app, kToggleMicrophone);
    }
    if (config.video_toggle_enabled && matches(config.video_toggle_shortcut, input)) {
      emit_voice_shortcut(app, kToggleVideo);
    }
    if (config.playback_toggle_enabled && matches(config.playback_toggle_shortcut, input)) {
      emit_voice_shortcut(app, kTogglePlayback);
    }
    if (config.push_to_talk_enabled && matches(config.push_to_talk_shortcut, input)) {
      emit_voice_shortcut(app, kPushToTalkDown);
    }
    return;
  }
  // The release is recorded before matching, and only push-to-talk reacts to a release. It fires
  // whenever push-to-talk is enabled and matches, whether or not the press was recorded.
  note_release(pressed, input);
  if (config.push_to_talk_enabled && matches(config.push_to_talk_shortcut, input)) {
    emit_voice_shortcut(app, kPushToTalkUp);
  }
}

platform::HookResult pass_on(VoiceShortcutRuntime* runtime, int code, std::uintptr_t message,
                             const void* event) {
  // Before the runtime is published nothing is known to pass the event to.
  if (runtime == nullptr || runtime->input == nullptr) return 0;
  return runtime->input->call_next_hook(code, message, event);
}

}  // namespace

// Both slots are leaked references set up during static initialisation; the hook procedures reach
// the runtime only through HOOK_RUNTIME.
RuntimeSlot& VOICE_SHORTCUT_RUNTIME = leaked_slot();
RuntimeSlot& HOOK_RUNTIME = leaked_slot();

std::shared_ptr<VoiceShortcutRuntime> init_voice_shortcut_runtime(fw::App& app, platform::InputHooks* input) {
  auto runtime = std::make_shared<VoiceShortcutRuntime>();
  runtime->app_handle = &app;
  runtime->input = input;
  return runtime;
}

void emit_voice_shortcut(fw::App& app, const char* action) noexcept {
  try {
    (void)app.emit(kGlobalVoiceShortcutEvent, to_json(VoiceShortcutPayload{action}));
  } catch (...) {
    // Emitting is best effort; the next action still goes out.
  }
}

platform::HookResult process_keyboard_event(VoiceShortcutRuntime* runtime, int code, std::uintptr_t message,
                                            const platform::KeyboardEventRecord* event) noexcept {
  // Filtered before any lock: this runs for every key of the desktop.
  Edge edge = key_edge(message);
  // A negative code, an unknown message or a missing record skips matching; the event is passed on
  // in every case.
  if (code >= 0 && runtime != nullptr && edge != Edge::kNone && event != nullptr) {
    try {
      react(*runtime, runtime->pressed_keys, edge, event->vk_code,
            [](const std::optional<std::string>& binding, std::uint32_t vk) {
              return matches_keyboard_binding(binding, vk);
            });
    } catch (...) {
      // Nothing fires for an event that could not be handled; it is still passed on.
    }
  }
  return pass_on(runtime, code, message, event);
}

platform::HookResult process_mouse_event(VoiceShortcutRuntime* runtime, int code, std::uintptr_t message,
                                         const platform::MouseEventRecord* event) noexcept {
  ButtonEdge button = button_edge(message, event);
  // Unlike the keyboard path, a null record is rejected only by button_edge and only for the extra
  // buttons; left, middle and right need no record.
  if (code >= 0 && runtime != nullptr && button.edge != Edge::kNone) {
    try {
      react(*runtime, runtime->pressed_buttons, button.edge, button.button,
            [](const std::optional<std::string>& binding, std::uint8_t number) {
              return matches_mouse_binding(binding, number);
            });
    } catch (...) {
    }
  }
  return pass_on(runtime, code, message, event);
}

platform::HookResult keyboard_hook_proc(int code, std::uintptr_t message,
                                        const platform::KeyboardEventRecord* event) noexcept {
  // peek yields null until the hook thread has published the runtime; until then nothing is
  // matched and pass_on returns 0.
  return process_keyboard_event(HOOK_RUNTIME.peek(), code, message, event);
}

platform::HookResult mouse_hook_proc(int code, std::uintptr_t message,
                                     const platform::MouseEventRecord* event) noexcept {
  return process_mouse_event(HOOK_RUNTIME.peek(), code, message, event);
}

std::expected<void, std::string> start_voice_shortcut_thread(std::function<void()> body) {
  auto thread = base::spawn_thread(kVoiceShortcutThreadName, 0, std::move(body));
  if (!thread) return std::unexpected(thread.error());
  // Detached, so nothing ever joins the hook thread.
  thread->detach();
  return {};
}

VoiceShortcutHost& process_voice_shortcut_host() {
  // The host is allocated once, on the first call, and never destroyed, like the slots it points
  // to.
  static VoiceShortcutHost& host =
      *new VoiceShortcutHost{&VOICE_SHORTCUT_RUNTIME, &HOOK_RUNTIME, keyboard_hook_proc, mouse_hook_proc,
                             start_voice_shortcut_thread};
  return host;
}

void run_input_hooks(VoiceShortcutHost& host, const std::shared_ptr<VoiceShortcutRuntime>& runtime) {
  // A thread started after an earlier one gave up finds the same runtime here.
  host.hook_slot->get_or_fill([&] { return runtime; });
  platform::InputHooks* input = runtime->input;
  bool keyboard = input != nullptr && input->set_keyboard_hook(host.keyboard);
  bool mouse = input != nullptr && input->set_mouse_hook(host.mouse);
  // When neither observer can be set, including when input is null, started is cleared so a later
  // configure call starts a new thread. One observer is enough to go on and pump.
  if (!keyboard && !mouse) {
    runtime->started.store(false);
    return;
  }
  // The observers are never removed: they end with the process.
  input->pump_messages();
}

std::expected<void, std::string> configure_voice_shortcuts(VoiceShortcutHost& host, fw::App& app,
                                                           platform::InputHooks* input,
                                                           GlobalVoiceShortcutConfig config) {
  // Only the first call creates the runtime, so its app and input stay for the whole process;
  // later calls' app and input go unused.
  auto runtime = host.runtime_slot->get_or_fill([&] { return init_voice_shortcut_runtime(app, input); });
  {
    auto guard = runtime->shortcut_config.lock();
    if (guard.poisoned()) return std::unexpected(std::string(kGlobalShortcutsLocked));
    *guard = std::move(config);
  }
  // exchange lets only one caller start the thread. Every later call while started is true just
  // replaces the config, which the running hooks read on their next event.
  if (runtime->started.exchange(true)) return {};
  // The lambda holds its own reference to the runtime, but takes host by reference, so host must
  // outlive the thread, as the process host does.
  auto started = host.start_thread([&host, runtime] { run_input_hooks(host, runtime); });
  if (!started) {
    // Clearing started lets a later call try again; the config stored above is kept.
    runtime->started.store(false);
    return std::unexpected(kGlobalShortcutsNotStarted + started.error());
  }
  return {};
}

std::expected<void, std::string> configure_global_voice_shortcuts(fw::App& app, platform::InputHooks* input,
                                                                  GlobalVoiceShortcutConfig config) {
  return configure_voice_shortcuts(process_voice_shortcut_host(), app, input, std::move(config));
}

}  // namespace telvanor
