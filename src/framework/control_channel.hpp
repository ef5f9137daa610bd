#pragma once
// A test-only control channel: a Unix socket, opened only when the process is
// started with TELVANOR_TEST_CONTROL_SOCKET=<path>, through which end-to-end
// tests run script in a named window and read native window state.
//
// The socket's folder must belong to the current user and be closed to
// everyone else (mode 0700); the socket is made 0600 and a peer of another
// user is turned away.
//
// Protocol: one JSON object a line each way.
//   {"id": 1, "op": "eval", "window": "main", "script": "return 1 + 1;"}
//     -> {"id": 1, "ok": true, "value": 2}
//     The script is the body of an async function run in the page's main
//     world; its (awaited) result comes back as JSON. A thrown error or a
//     rejected promise -> {"id": 1, "ok": false, "error": "<message>"}.
//   {"id": 2, "op": "windows"}
//     -> {"id": 2, "ok": true, "value": [{"label", "visible", "mapped",
//         "width", "height", "x", "y", "resizable", "decorated",
//         "skipTaskbar", "rgbaVisual", "appPaintable", "uri", "xid"}, ...]}
//   {"id": 3, "op": "about"}
//     -> {"id": 3, "ok": true, "value": {"backend": "qt"}}
//
// The channel reads on a thread of its own; every request is carried out on
// the main thread by the backend, which only executes what it is asked.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/backend.hpp"
#include "framework/json/json.hpp"

namespace fw {

// The environment variable that names the control socket; unset in normal use.
inline constexpr const char* kTestControlSocketVariable = "TELVANOR_TEST_CONTROL_SOCKET";

// A window as the "windows" answer describes it, read from its toolkit.
struct ControlWindowState {
  bool visible = false;
  bool mapped = false;
  int width = 0;
  int height = 0;
  std::optional<int> x;  // unknown while the window has no native side
  std::optional<int> y;
  std::optional<std::uint64_t> xid;
  bool resizable = false;
  bool decorated = false;
  bool skip_taskbar = false;
  bool rgba_visual = false;
  bool app_paintable = false;
  std::optional<std::string> uri;  // none before the first page
};
// The answer's entry for window `label`; a window whose native side is gone
// (no `state`) is named alone.
Json control_window_entry(const std::string& label, const std::optional<ControlWindowState>& state);

// What a backend does for the channel. Called on the main thread only.
class ControlTarget {
 public:
  virtual ~ControlTarget() = default;
  virtual std::string backend_name() const = 0;
  // The windows that exist, in the fields of the "windows" answer.
  virtual Json window_states() = 0;
  // Runs `script` as the body of an async function in the page of window
  // `label`; `done` gets the awaited result, or the error's text. `done` may
  // be called at once or later, on the main thread.
  using EvalDone = std::function<void(bool ok, Json value_or_error)>;
  virtual void eval_in_window(const std::string& label, const std::string& script, EvalDone done) = 0;
};

class ControlChannel {
 public:
  // `post` queues work on the main thread (Backend::post). `target` must
  // outlive the channel.
  static OpResult<std::unique_ptr<ControlChannel>> open(const std::string& path,
                                                        std::function<void(std::function<void()>)> post,
                                                        ControlTarget& target);
  // Opens the channel named by the environment, if any; null when unset.
  static OpResult<std::unique_ptr<ControlChannel>> open_from_environment(
      std::function<void(std::function<void()>)> post, ControlTarget& target);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  struct Shared;

 private:
  explicit ControlChannel(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace fw
