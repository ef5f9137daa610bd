#pragma once
// System-wide voice shortcuts: the web interface's bindings are kept in one
// process-wide runtime; a dedicated thread observes every key and button of
// the desktop and raises "telvanor://global-voice-shortcut" for those that
// match an enabled binding. Observation never swallows an event.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/mutex.hpp"
#include "base/once_slot.hpp"
#include "framework/app.hpp"
#include "main/voice_shortcuts/voice_shortcut_config.hpp"
#include "platform/input/input_hooks.hpp"

namespace telvanor {

inline constexpr const char* kGlobalVoiceShortcutEvent = "telvanor://global-voice-shortcut";
inline constexpr const char* kGlobalShortcutsLocked = "Les raccourcis globaux sont verrouillés.";
inline constexpr const char* kGlobalShortcutsNotStarted = "Impossible de démarrer les raccourcis globaux : ";
inline constexpr const char* kVoiceShortcutThreadName = "telvanor-global-voice-shortcuts";

struct VoiceShortcutRuntime {
  fw::App* app_handle = nullptr;  // the first configure call's; never replaced
  // The desktop's input observation; null when this desktop has none.
  platform::InputHooks* input = nullptr;
  base::Mutex<GlobalVoiceShortcutConfig> shortcut_config;
  base::Mutex<std::set<std::uint32_t>> pressed_keys;
  base::Mutex<std::set<std::uint8_t>> pressed_buttons;
  std::atomic<bool> started{false};
};

using RuntimeSlot = base::OnceSlot<VoiceShortcutRuntime>;

// The process-wide slots: the runtime of the first configure call, and the
// same runtime as the hook procedures see it (published by the hook thread).
extern RuntimeSlot& VOICE_SHORTCUT_RUNTIME;
extern RuntimeSlot& HOOK_RUNTIME;

std::shared_ptr<VoiceShortcutRuntime> init_voice_shortcut_runtime(fw::App& app, platform::InputHooks* input);

std::expected<void, std::string> configure_global_voice_shortcuts(fw::App& app, platform::InputHooks* input,
                                                                  GlobalVoiceShortcutConfig config);

// Emits the action to every window; a failure to emit is ignored.
void emit_voice_shortcut(fw::App& app, const char* action) noexcept;

// The procedures installed with the desktop's observer; they read HOOK_RUNTIME.
platform::HookResult keyboard_hook_proc(int code, std::uintptr_t message,
                                        const platform::KeyboardEventRecord* event) noexcept;
platform::HookResult mouse_hook_proc(int code, std::uintptr_t message,
                                     const platform::MouseEventRecord* event) noexcept;

// ---- The same, for a given runtime (the procedures above, and tests) -------

platform::HookResult process_keyboard_event(VoiceShortcutRuntime* runtime, int code, std::uintptr_t message,
                                            const platform::KeyboardEventRecord* event) noexcept;
platform::HookResult process_mouse_event(VoiceShortcutRuntime* runtime, int code, std::uintptr_t message,
                                         const platform::MouseEventRecord* event) noexcept;

// Starts a detached thread running `body`, or says why it could not.
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> body)>;

// What the command and the hook thread work with: the two slots, the
// procedures to install and how the hook thread is started. The program uses
// one instance over the process-wide slots.
struct VoiceShortcutHost {
  RuntimeSlot* runtime_slot = nullptr;
  RuntimeSlot* hook_slot = nullptr;
  platform::KeyboardHookProc keyboard;
  platform::MouseHookProc mouse;
  ThreadStarter start_thread;
};

VoiceShortcutHost& process_voice_shortcut_host();
// Starts a detached thread named "telvanor-global-voice-shortcuts".
std::expected<void, std::string> start_voice_shortcut_thread(std::function<void()> body);

std::expected<void, std::string> configure_voice_shortcuts(VoiceShortcutHost& host, fw::App& app,
                                                           platform::InputHooks* input,
                                                           GlobalVoiceShortcutConfig config);
// The body of the hook thread: publishes the runtime, installs both observers
// and pumps for them; ends at once (clearing `started`) when neither can be set.
void run_input_hooks(VoiceShortcutHost& host, const std::shared_ptr<VoiceShortcutRuntime>& runtime);

}  // namespace telvanor
