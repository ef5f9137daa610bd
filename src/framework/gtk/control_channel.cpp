/*
 * Runs the GTK side of the test control socket on the main loop through GIO. open checks the
 * folder and any existing file at the path, binds, and starts a socket service. Each accepted
 * same-user connection becomes a shared Client that reads one line at a time. handle parses each
 * line and answers it either at once ("windows" and errors) or from WebKit's async script callback
 * ("eval"). One cancellable is shared by all clients and is cancelled first in the destructor,
 * which stops pending reads and scripts and turns later sends into no-ops.
 */
#include "framework/gtk/control_channel.hpp"

#include <gdk/gdkx.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/gtk/gtk_window.hpp"
#include "framework/json.hpp"

namespace fw::gtk {

// Represents one connection. It lives as long as a pending read or eval holds a reference, and its
// destructor closes the connection when the last one drops.
struct ControlChannel::Client {
  ControlChannel* owner = nullptr;  // valid while `cancellable` is not cancelled
  GCancellable* cancellable = nullptr;
  GSocketConnection* connection = nullptr;
  GDataInputStream* input = nullptr;

  ~Client() {
    if (input != nullptr) g_object_unref(input);
    if (connection != nullptr) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
    }
    if (cancellable != nullptr) g_object_unref(cancellable);
  }

  bool open() const { return !g_cancellable_is_cancelled(cancellable); }

  void send(const Json& answer) const {
    if (!open()) return;
    // The compact dump keeps each answer on one line, and invalid UTF-8 is replaced rather than
    // throwing.
    std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(output, line.data(), line.size(), nullptr, cancellable, nullptr);
  }
};

namespace {

using ClientRef = std::shared_ptr<ControlChannel::Client>;

OpResult<> check_private_folder(const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  struct stat info {};
  const bool found = ::stat(folder, &info) == 0;
  g_free(folder);
  if (!found) return std::unexpected(std::string("the control socket's folder does not exist"));
  // Any group or other permission bit fails the check; for example, mode 0750 has 0050 set. The
  // folder must also belong to the real user id.
  if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(std::string("the control socket's folder must be private to the current user"));
  }
  return {};
}

Json window_state(GtkNativeWindow& window) {
  Json state = Json::object();
  state["label"] = window.label();
  GtkWindow* gtk_window = window.gtk_window();
  // A window without a GtkWindow is reported by its label alone.
  if (gtk_window == nullptr) return state;
  GtkWidget* widget = GTK_WIDGET(gtk_window);
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window, &width, &height);
  state["visible"] = static_cast<bool>(gtk_widget_get_visible(widget));
  state["mapped"] = static_cast<bool>(gtk_widget_get_mapped(widget));
  state["width"] = width;
  state["height"] = height;
  GdkWindow* native = gtk_widget_get_window(widget);
  // Position and X id stay null until the widget has a GdkWindow, and the id is filled in only on
  // X11.
  state["x"] = nullptr;
  state["y"] = nullptr;
  state["xid"] = nullptr;
  if (native != nullptr) {
    int x = 0;
    int y = 0;
    gdk_window_get_origin(native, &x, &y);
    state["x"] = x;
    state["y"] = y;
    if (GDK_IS_X11_WINDOW(native)) state["xid"] = static_cast<std::uint64_t>(gdk_x11_window_get_xid(native));
  }
  state["resizable"] = static_cast<bool>(gtk_window_get_resizable(gtk_window));
  state["decorated"] = static_cast<bool>(gtk_window_get_decorated(gtk_window));
  state["skipTaskbar"] = static_cast<bool>(gtk_window_get_skip_taskbar_hint(gtk_window));
  GdkVisual* visual = gtk_widget_get_visual(widget);
  // True only when the widget uses its screen's RGBA visual.
  state["rgbaVisual"] =
      visual != nullptr && visual == gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
  state["appPaintable"] = static_cast<bool>(gtk_widget_get_app_paintable(widget));
  const char* uri = window.web_view() != nullptr ? webkit_web_view_get_uri(window.web_view()) : nullptr;
  state["uri"] = uri != nullptr ? Json(uri) : Json(nullptr);
  return state;
}

struct EvalJob {
  ClientRef client;
  Json id;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalJob> job(static_cast<EvalJob*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // The request's id is echoed as given, null included.
  Json answer = {{"id", job->id}};
  if (value == nullptr) {
    answer["ok"] = false;
    answer["error"] = error != nullptr ? error->message : "script failed";
    if (error != nullptr) g_error_free(error);
    job->client->send(answer);
    return;
  }
  answer["ok"] = true;
  answer["value"] = nullptr;
  // An undefined result, or one that does not convert to parseable JSON, is answered with a null
  // value.
  if (!jsc_value_is_undefined(value)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      Json parsed = Json::parse(text, nullptr, false);
      if (!parsed.is_discarded()) answer["value"] = std::move(parsed);
      g_free(text);
    }
  }
  g_object_unref(value);
  job->client->send(answer);
}

}  // namespace

ControlChannel::ControlChannel(std::string path, Lookup lookup, List list)
    : path_(std::move(path)), lookup_(std::move(lookup)), list_(std::move(list)) {}

OpResult<std::unique_ptr<ControlChannel>> ControlChannel::open(const std::string& path, Lookup lookup,
                                                               List list) {
  if (auto ok = check_private_folder(path); !ok) return std::unexpected(ok.error());
  struct stat existing {};
  // lstat does not follow links, so a symlink at the path is refused. A leftover socket of this
  // user is unlinked, since binding to an existing path fails.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::getuid()) {
      return std::unexpected(std::string("the control socket's path is taken"));
    }
    ::unlink(path.c_str());
  }
  std::unique_ptr<ControlChannel> channel(new ControlChannel(path, std::move(lookup), std::move(list)));
  channel->cancellable_ = g_cancellable_new();
  channel->service_ = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GError* error = nullptr;
  const gboolean added =
      g_socket_listener_add_address(G_SOCKET_LISTENER(channel->service_), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) {
    std::string message = error != nullptr ? error->message : "cannot listen";
    if (error != nullptr) g_error_free(error);
    return std::unexpected("control socket: " + message);
  }
  ::chmod(path.c_str(), 0600);
  // The raw pointer stays valid because the destructor disconnects every handler carrying this
  // data before the channel is freed.
  g_signal_connect(channel->service_, "incoming", G_CALLBACK(&ControlChannel::on_incoming), channel.get());
  g_socket_service_start(channel->service_);
  return channel;
}

ControlChannel::~ControlChannel() {
  // Cancelling before teardown makes every Client's open() false, so no later callback
  // dereferences owner.
  g_cancellable_cancel(cancellable_);
  if (service_ != nullptr) {
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  g_object_unref(cancellable_);
  ::unlink(path_.c_str());
}

gboolean ControlChannel::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer self) {
  auto* channel = static_cast<ControlChannel*>(self);
  GSocket* socket = g_socket_connection_get_socket(connection);
  GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
  // Peer credentials decide. A peer whose credentials cannot be read counts as another user and is
  // closed at once.
  const bool same_user = credentials != nullptr &&
                         g_credentials_get_unix_user(credentials, nullptr) == static_cast<uid_t>(::getuid());
  if (credentials != nullptr) g_object_unref(credentials);
  if (!same_user) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    // Returning TRUE marks the connection as handled.
    return TRUE;
  }
  auto client = std::make_shared<Client>();
  client->owner = channel;
  client->cancellable = G_CANCELLABLE(g_object_ref(channel->cancellable_));
  client->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  client->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  read_next(std::move(client));
  return TRUE;
}

void ControlChannel::read_next(std::shared_ptr<Client> client) {
  GDataInputStream* input = client->input;
  GCancellable* cancellable = client->cancellable;
  // input and cancellable are read before client is moved into the heap ClientRef, because
  // argument evaluation order is unspecified. That ClientRef keeps the Client alive until on_line
  // runs.
  g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, cancellable, &ControlChannel::on_line,
                                      new ClientRef(std::move(client)));
}

void ControlChannel::on_line(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes the reference out of its heap holder, which is then freed.
  ClientRef client = std::move(*static_cast<ClientRef*>(data));
  delete static_cast<ClientRef*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  // Returning without starting another read drops this reference, which closes the connection once
  // no eval holds one.
  if (line == nullptr || !client->open()) {  // end of stream, error or shut down
    g_free(line);
    return;
  }
  try {
    // Exceptions are swallowed so that one bad request leaves the connection reading. For example,
    // {"op": 5} makes value() throw, and no answer is sent for it.
    client->owner->handle(client, std::string(line, length));
  } catch (...) {
  }
  g_free(line);
  read_next(std::move(client));
}

void ControlChannel::handle(const std::shared_ptr<Client>& client, const std::string& line) {
  Json request = Json::parse(line, nullptr, false);
  // Parsing does not throw. A broken line or a non-object is answered with an error and a null id.
  if (request.is_discarded() || !request.is_object()) {
    client->send({{"id", nullptr}, {"ok", false}, {"error", "not a JSON object"}});
    return;
  }
  Json id = request.value("id", Json(nullptr));
  const std::string op = request.value("op", std::string());
  if (op == "windows") {
    Json list = Json::array();
    for (const auto& window : list_()) list.push_back(window_state(*window));
    client->send({{"id", id}, {"ok", true}, {"value", std::move(list)}});
    return;
  }
  if (op == "eval") {
    const std::string label = request.value("window", std::string());
    const std::string script = request.value("script", std::string());
    auto window = lookup_(label);
    if (!window || window->web_view() == nullptr) {
      client->send({{"id", id}, {"ok", false}, {"error", "no window " + label}});
      return;
    }
    // The job shares the Client so the answer can be sent after handle returns, and on_eval_done
    // takes ownership of it and frees it.
    auto* job = new EvalJob{client, id};
    // Passing the client's cancellable lets the channel's destruction cancel scripts that are
    // still running.
    webkit_web_view_call_async_javascript_function(
        window->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        "telvanor-test-control", client->cancellable, on_eval_done, job);
    return;
  }
  // Any other op, or a missing one, is answered with "unknown op" followed by the name, which is
  // empty when absent.
  client->send({{"id", id}, {"ok", false}, {"error", "unknown op " + op}});
}

}  // namespace fw::gtk
