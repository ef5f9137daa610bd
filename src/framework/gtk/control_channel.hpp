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

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend.hpp"

namespace fw::gtk {

class GtkNativeWindow;

class ControlChannel {
 public:
  using Lookup = std::function<std::shared_ptr<GtkNativeWindow>(std::string_view label)>;
  using List = std::function<std::vector<std::shared_ptr<GtkNativeWindow>>()>;

  static OpResult<std::unique_ptr<ControlChannel>> open(const std::string& path, Lookup lookup, List list);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  struct Client;  // one connected test driver

 private:
  ControlChannel(std::string path, Lookup lookup, List list);
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection, GObject* source,
                              gpointer self);
  static void on_line(GObject* source, GAsyncResult* result, gpointer client);
  static void read_next(std::shared_ptr<Client> client);
  void handle(const std::shared_ptr<Client>& client, const std::string& line);

  std::string path_;
  Lookup lookup_;
  List list_;
  GSocketService* service_ = nullptr;
  GCancellable* cancellable_ = nullptr;
};

}  // namespace fw::gtk
