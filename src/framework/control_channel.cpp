/*
 * Serves a Unix-socket control channel for test drivers. A reader thread accepts connections from
 * the same user, splits their input into newline-ended JSON requests and posts each request to be
 * handled through a ControlTarget, which answers with one JSON line. Shared is held by both the
 * channel and the reader thread. The destructor clears `alive`, wakes the reader through a pipe,
 * joins it and removes the socket file. After that, posted requests find the state gone or dead
 * and do nothing.
 */
#include "framework/control_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/thread.hpp"

namespace fw {
namespace {

// One connected test driver. The reader thread owns reading; answers are
// written from the main thread.
struct Client {
  explicit Client(int descriptor) : fd(descriptor) {}
  // The descriptor closes only when the last ClientRef goes, which may be a posted task or an eval
  // callback; shut() only shuts the socket down, so fd stays valid for them.
  ~Client() { ::close(fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const Json& answer) {
    // With an indent of -1 the dump has no newlines, so the added '\n' ends exactly one reply;
    // replace writes invalid UTF-8 as U+FFFD instead of throwing.
    std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> hold(mutex);
    std::size_t sent = 0;
    while (!closed && sent < line.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE; any error or
      // zero-byte write marks the client closed, and later sends do nothing.
      ssize_t written = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        closed = true;
        break;
      }
      sent += static_cast<std::size_t>(written);
    }
  }

  void shut() {
    std::lock_guard<std::mutex> hold(mutex);
    // Taking the mutex means a send already in progress finishes first.
    closed = true;
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;
  std::mutex mutex;
  bool closed = false;
  std::string pending;  // reader thread only: bytes after the last full line
};

using ClientRef = std::shared_ptr<Client>;

// The folder is the text before the last '/': "sock" gives ".", "/sock" gives "/". It must be a
// directory owned by the current user with no group or other permission bits.
OpResult<> check_private_folder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return std::unexpected(std::string("the control socket's folder does not exist"));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(std::string("the control socket's folder must be private to the current user"));
  }
  return {};
}

bool same_user_peer(int fd) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  // A failed query counts as a different user, and the connection is closed.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::getuid();
}

}  // namespace

struct ControlChannel::Shared {
  std::string path;
  std::function<void(std::function<void()>)> post;
  ControlTarget* target = nullptr;  // main thread only, while `alive`
  bool alive = true;                // main thread only
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};
  base::JoinHandle<void> reader;

  void read_loop(const std::shared_ptr<Shared>& self);
  void take_lines(const std::shared_ptr<Shared>& self, const ClientRef& client, const char* data,
                  std::size_t size);
  void handle(const ClientRef& client, const std::string& line);
};

void ControlChannel::Shared::read_loop(const std::shared_ptr<Shared>& self) {
  std::vector<ClientRef> clients;
  while (!stopping.load()) {
    std::vector<pollfd> fds;
    fds.push_back({wake[0], POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    for (const auto& client : clients) fds.push_back({client->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any wake-pipe event returns at once; the local client list goes with the frame.
    if (fds[0].revents != 0) return;
    // Only the clients polled above have an entry in `fds`; one accepted now
    // is read from the next round on.
    const std::size_t polled = clients.size();
    if ((fds[1].revents & POLLIN) != 0) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (same_user_peer(fd)) {
          clients.push_back(std::make_shared<Client>(fd));
        } else {
          ::close(fd);
        }
      }
    }
    std::vector<ClientRef> still_open;
    for (std::size_t index = 0; index < clients.size(); ++index) {
      const ClientRef& client = clients[index];
      // fds[0] and fds[1] are the wake pipe and the listener, so client i is fds[i + 2]; a client
      // accepted this round gets no events and is kept.
      const short events = index < polled ? fds[index + 2].revents : 0;
      if (events == 0) {
        still_open.push_back(client);
        continue;
      }
      char buffer[65536];
      ssize_t got = ::recv(client->fd, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        still_open.push_back(client);
        continue;
      }
      // Zero means the peer closed; it and any error other than EINTR or EAGAIN shut the client
      // and drop it from the list.
      if (got <= 0) {
        client->shut();
        continue;
      }
      take_lines(self, client, buffer, static_cast<std::size_t>(got));
      still_open.push_back(client);
    }
    clients = std::move(still_open);
  }
  // Reached only when `stopping` is seen at the top of the loop; shutting each client makes later
  // replies to it do nothing.
  for (const auto& client : clients) client->shut();
}

void ControlChannel::Shared::take_lines(const std::shared_ptr<Shared>& self, const ClientRef& client,
                                        const char* data, std::size_t size) {
  client->pending.append(data, size);
  std::size_t start = 0;
  // Each complete line is posted separately and in order, while the tail without '\n' stays
  // pending: "a\nb" posts "a" and keeps "b".
  for (std::size_t end; (end = client->pending.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = client->pending.substr(start, end - start);
    // Holding the state only weakly keeps a task that runs after the channel is gone from keeping
    // Shared alive or touching its target.
    std::weak_ptr<Shared> weak = self;
    post([weak, client, line = std::move(line)] {
      auto shared = weak.lock();
      if (!shared || !shared->alive) return;
      try {
        shared->handle(client, line);
      } catch (const std::exception& error) {
        // The request's id is unknown here, so the error answers with a null id.
        client->send({{"id", nullptr}, {"ok", false}, {"error", error.what()}});
      } catch (...) {
      }
    });
  }
  client->pending.erase(0, start);
}

void ControlChannel::Shared::handle(const ClientRef& client, const std::string& line) {
  Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    client->send({{"id", nullptr}, {"ok", false}, {"error", "not a JSON object"}});
    return;
  }
  Json id = request.value("id", Json(nullptr));
  // value() throws when the key exists with another type (for example "op": 1); the catch in
  // take_lines then answers with a null id.
  const std::string op = request.value("op", std::string());
  if (op == "windows") {
    client->send({{"id", id}, {"ok", true}, {"value", target->window_states()}});
    return;
  }
  if (op == "about") {
    client->send({{"id", id}, {"ok", true}, {"value", {{"backend", target->backend_name()}}}});
    return;
  }
  if (op == "eval") {
    const std::string label = request.value("window", std::string());
    const std::string script = request.value("script", std::string());
    // The reply waits for the target to call back; the callback holds the ClientRef, so the socket
    // stays usable until then.
    target->eval_in_window(label, script, [client, id](bool ok, Json value) {
      if (ok) {
        client->send({{"id", id}, {"ok", true}, {"value", std::move(value)}});
      } else {
        client->send({{"id", id}, {"ok", false}, {"error", std::move(value)}});
      }
    });
    return;
  }
  client->send({{"id", id}, {"ok", false}, {"error", "unknown op " + op}});
}

ControlChannel::ControlChannel(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

OpResult<std::unique_ptr<ControlChannel>> ControlChannel::open(
    const std::string& path, std::function<void(std::function<void()>)> post, ControlTarget& target) {
  if (auto ok = check_private_folder(path); !ok) return std::unexpected(ok.error());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for a terminating zero, and address was zeroed, so a path shorter than the
  // field ends terminated.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    return std::unexpected(std::string("the control socket's path is too long"));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // An existing path is removed only when it is a socket owned by the current user; any other
    // file there makes open fail.
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::getuid()) {
      return std::unexpected(std::string("the control socket's path is taken"));
    }
    ::unlink(path.c_str());
  }
  auto shared = std::make_shared<Shared>();
  shared->path = path;
  shared->post = std::move(post);
  shared->target = &target;
  shared->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (shared->listen_fd < 0) return std::unexpected("control socket: " + std::string(std::strerror(errno)));
  // The folder is private, so no one else can connect before the socket is
  // made 0600.
  const int bound = ::bind(shared->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (bound != 0 || ::listen(shared->listen_fd, 8) != 0) {
    std::string message = std::strerror(errno);
    ::close(shared->listen_fd);
    return std::unexpected("control socket: " + message);
  }
  ::chmod(path.c_str(), 0600);
  if (::pipe2(shared->wake, O_CLOEXEC) != 0) {
    ::close(shared->listen_fd);
    ::unlink(path.c_str());
    return std::unexpected(std::string("control socket: cannot make a wake-up pipe"));
  }
  // The thread captures `shared` by value, so the state outlives the channel object for the
  // thread's whole run.
  auto reader = base::spawn_thread("test-control", 0, [shared] { shared->read_loop(shared); });
  if (!reader) {
    ::close(shared->listen_fd);
    ::close(shared->wake[0]);
    ::close(shared->wake[1]);
    ::unlink(path.c_str());
    return std::unexpected("control socket: " + reader.error());
  }
  shared->reader = std::move(*reader);
  return std::unique_ptr<ControlChannel>(new ControlChannel(std::move(shared)));
}

OpResult<std::unique_ptr<ControlChannel>> ControlChannel::open_from_environment(
    std::function<void(std::function<void()>)> post, ControlTarget& target) {
  const char* path = std::getenv(kTestControlSocketVariable);
  // A missing or empty variable is not an error: it yields a null channel.
  if (path == nullptr || *path == '\0') return std::unique_ptr<ControlChannel>();
  return open(path, std::move(post), target);
}

Json control_window_entry(const std::string& label, const std::optional<ControlWindowState>& state) {
  Json entry = Json::object();
  entry["label"] = label;
  if (!state) return entry;
  const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  entry["visible"] = state->visible;
  entry["mapped"] = state->mapped;
  entry["width"] = state->width;
  entry["height"] = state->height;
  entry["x"] = or_null(state->x);
  entry["y"] = or_null(state->y);
  entry["xid"] = or_null(state->xid);
  entry["resizable"] = state->resizable;
  entry["decorated"] = state->decorated;
  entry["skipTaskbar"] = state->skip_taskbar;
  entry["rgbaVisual"] = state->rgba_visual;
  entry["appPaintable"] = state->app_paintable;
  entry["uri"] = or_null(state->uri);
  return entry;
}

ControlChannel::~ControlChannel() {
  shared_->alive = false;
  shared_->stopping = true;
  const char byte = 1;
  // The byte wakes the reader's poll; the reader is joined before the descriptors close so it
  // never polls a closed descriptor.
  while (::write(shared_->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  (void)shared_->reader.join();
  ::close(shared_->listen_fd);
  ::close(shared_->wake[0]);
  ::close(shared_->wake[1]);
  ::unlink(shared_->path.c_str());
}

}  // namespace fw
