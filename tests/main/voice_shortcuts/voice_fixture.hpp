#pragma once
// An application on the headless backend with both configured windows, and
// the voice-shortcut actions that reached each of them.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/voice_shortcuts/voice_shortcuts.hpp"
#include "shell_fixture.hpp"

namespace telvanor::testing {

inline std::unique_ptr<fw::App> headless_app(fw::HeadlessBackend*& backend) {
  auto made = std::make_unique<fw::HeadlessBackend>();
  backend = made.get();
  return std::move(*fw::Builder().build(test_context(), std::move(made)));
}

// The actions delivered to `window`, in order.
inline std::vector<std::string> actions(fw::HeadlessBackend& backend, const std::string& window = "main") {
  std::vector<std::string> names;
  for (const std::string& payload : backend.log()->payloads(window, kGlobalVoiceShortcutEvent)) {
    names.push_back(fw::Json::parse(payload).at("action").get<std::string>());
  }
  return names;
}

inline GlobalVoiceShortcutConfig bindings(std::optional<std::string> microphone,
                                          std::optional<std::string> video,
                                          std::optional<std::string> playback,
                                          std::optional<std::string> push_to_talk) {
  GlobalVoiceShortcutConfig config;
  config.microphone_toggle_enabled = microphone.has_value();
  config.microphone_toggle_shortcut = std::move(microphone);
  config.video_toggle_enabled = video.has_value();
  config.video_toggle_shortcut = std::move(video);
  config.playback_toggle_enabled = playback.has_value();
  config.playback_toggle_shortcut = std::move(playback);
  config.push_to_talk_enabled = push_to_talk.has_value();
  config.push_to_talk_shortcut = std::move(push_to_talk);
  return config;
}

// A host of its own for the command, whose hook thread runs the real
// procedures on its slots and says when it has ended.
struct ThreadedHost {
  ThreadedHost() = default;
  ThreadedHost(const ThreadedHost&) = delete;
  ThreadedHost& operator=(const ThreadedHost&) = delete;

  // Generous: only a hook thread that never ends fails it.
  bool wait_ended() {
    for (int i = 0; i < 1000 && !pumped_out; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pumped_out.load();
  }

  RuntimeSlot runtime_slot, hook_slot;
  std::atomic<bool> pumped_out{false};
  VoiceShortcutHost host{
      &runtime_slot, &hook_slot,
      [this](int code, std::uintptr_t message, const platform::KeyboardEventRecord* event) {
        return process_keyboard_event(hook_slot.peek(), code, message, event);
      },
      [this](int code, std::uintptr_t message, const platform::MouseEventRecord* event) {
        return process_mouse_event(hook_slot.peek(), code, message, event);
      },
      [this](std::function<void()> body) {
        return start_voice_shortcut_thread([this, body = std::move(body)] {
          body();
          pumped_out = true;
        });
      }};
};

}  // namespace telvanor::testing
