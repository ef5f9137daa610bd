/*
 * Keeps one running instance per user over a Unix stream socket. A later process connects, checks
 * that the listener runs as the same user, writes its arguments and working folder as a JSON
 * object, shuts down its write side and waits for the listener to close. The first process binds
 * the socket, and a background thread polls it together with a wake pipe, reading one client at a
 * time. The plugin tries the hand-over in before_backend and, when that fails, listens in
 * initialize, passing each later launch to the main thread. The server's destructor writes to the
 * wake pipe, joins the thread and then removes the socket file.
 */
#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/thread.hpp"
#include "framework/app.hpp"

namespace fw {

// Holds the join handle, so the header can keep the thread type forward-declared.
struct ServerThread {
  base::JoinHandle<void> handle;
};

namespace {

// 1 << 20 is 1048576 bytes.
constexpr std::size_t kMaxMessage = 1 << 20;

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// sun_path must hold the path and its terminating NUL. With Linux's 108-byte sun_path, a
// 107-character path fits and a 108-character one is refused.
std::expected<sockaddr_un, std::string> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. An interrupted send is
// retried, and a send of zero bytes counts as failure.
bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<int, std::string> connect_to(const std::string& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(system_error("socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    std::string error = system_error("connect");
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

// SO_PEERCRED gives the peer's credentials from when it connected. If they cannot be read, the
// peer is treated as another user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::getuid();
}

// Reads until the sender shuts down its write side. A stalled sender hits the 2-second receive
// timeout and yields nullopt. Parsing does not throw, so bad JSON fails the object check. args
// must be an array of strings; a missing or non-string cwd leaves cwd empty.
std::optional<SecondLaunch> read_launch(int fd) {
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // The check runs after appending, so up to kMaxMessage plus one 4096-byte buffer can be held
    // before the message is refused.
    if (data.size() > kMaxMessage) return std::nullopt;
  }
  Json message = Json::parse(data, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  SecondLaunch launch;
  auto args = message.find("args");
  if (args == message.end() || !args->is_array()) return std::nullopt;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  auto cwd = message.find("cwd");
  if (cwd != message.end() && cwd->is_string()) launch.cwd = cwd->get<std::string>();
  return launch;
}

}  // namespace

// XDG_RUNTIME_DIR counts only when it is non-empty and names a folder. Otherwise, with identifier
// "app" and uid 1000, the path is "<temp>/app-1000/instance".
std::string single_instance_socket_path(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime)) {
    return std::string(runtime) + "/" + identifier + ".instance";
  }
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()));
  ::mkdir(folder.c_str(), 0700);
  return (folder / "instance").string();
}

std::expected<void, std::string> hand_over_launch(const std::string& path, const SecondLaunch& launch,
                                                  std::chrono::milliseconds timeout) {
  auto fd = connect_to(path);
  if (!fd) return std::unexpected(fd.error());
  // The arguments may carry an invitation: only our own running instance gets them.
  if (!same_user(*fd)) {
    ::close(*fd);
    return std::unexpected(std::string("the instance socket belongs to another user"));
  }
  // The timeout is split for timeval: 1500 ms becomes 1 s and 500000 µs. The same limit applies to
  // both sending and receiving.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timeval limit{static_cast<time_t>(seconds.count()),
                static_cast<suseconds_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count())};
  ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  // The replace handler substitutes invalid UTF-8 in the arguments instead of throwing.
  bool sent = write_all(*fd, message.dump(-1, ' ', false, Json::error_handler_t::replace));
  ::shutdown(*fd, SHUT_WR);
  // Wait for the listener to close, so that the launch is in its hands when we end.
  char ignored;
  ssize_t received = 0;
  while ((received = ::recv(*fd, &ignored, 1, 0)) > 0) {
  }
  // Only an orderly close (recv returns 0) counts. A timeout or an error returns -1 and the
  // hand-over fails.
  bool closed = received == 0;
  ::close(*fd);
  if (!sent || !closed) return std::unexpected(std::string("the running instance did not take the launch"));
  return {};
}

std::expected<std::unique_ptr<SingleInstanceServer>, std::string> SingleInstanceServer::listen(
    const std::string& path, std::function<void(SecondLaunch)> on_launch) {
  auto address = socket_address(path);
  if (!address) return std::unexpected(address.error());
  // The constructor is private, hence the plain new. On every early return, the destructor closes
  // whatever descriptors were opened so far.
  std::unique_ptr<SingleInstanceServer> server(new SingleInstanceServer());
  server->path_ = path;
  server->on_launch_ = std::move(on_launch);
  server->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->fd_ < 0) return std::unexpected(system_error("socket"));
  // A socket file left by a process that ended is stale: nobody answers on it.
  if (std::filesystem::exists(path) && !connect_to(path)) ::unlink(path.c_str());
  // A umask of 0077 makes bind create the socket file readable and writable by the owner only. The
  // previous mask is restored at once.
  mode_t previous = ::umask(0077);
  int bound = ::bind(server->fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  ::umask(previous);
  if (bound != 0) return std::unexpected(system_error("bind"));
  if (::listen(server->fd_, 8) != 0) return std::unexpected(system_error("listen"));
  // The destructor writes to this pipe to wake the thread out of poll.
  if (::pipe2(server->wake_, O_CLOEXEC) != 0) return std::unexpected(system_error("pipe"));
  // The thread reads the server through a raw pointer. The destructor joins it before closing the
  // descriptors it polls.
  auto thread = base::spawn_thread("single-instance", 0, [raw = server.get()] { raw->serve(); });
  if (!thread) return std::unexpected(thread.error());
  server->thread_ = std::make_unique<ServerThread>(ServerThread{std::move(*thread)});
  return server;
}

// Clients are read one after another on this thread, so a slow sender holds up the next one for up
// to the read timeout.
void SingleInstanceServer::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A byte on the wake pipe, or any poll error other than EINTR, ends the thread.
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::optional<SecondLaunch> launch;
    // Launches from another user, or malformed ones, are closed without calling on_launch_.
    if (same_user(client)) launch = read_launch(client);
    // The launch is handed on before the sender is released.
    if (launch) on_launch_(std::move(*launch));
    ::close(client);
  }
}

// The order matters: wake the thread, join it, then close the descriptors and unlink the socket
// file.
SingleInstanceServer::~SingleInstanceServer() {
  if (wake_[1] >= 0) {
    char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
  }
  if (thread_) (void)thread_->handle.join();
  if (fd_ >= 0) ::close(fd_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
  if (!path_.empty()) ::unlink(path_.c_str());
}

namespace {

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(std::vector<std::string> args, SecondInstanceCallback callback,
                       std::function<void()> on_handed_over)
      : args_(std::move(args)), callback_(std::move(callback)), on_handed_over_(std::move(on_handed_over)) {}

  std::string name() const override { return "single-instance"; }

  // A second launch hands over and ends before the toolkit or the display is
  // touched: it needs neither.
  OpResult<> before_backend(const Context& context) override {
    // Computed once here and reused by initialize for listening.
    path_ = single_instance_socket_path(context.config.identifier);
    std::error_code ignored;
    // If the current folder cannot be read, the error code is set and cwd is sent as an empty
    // string.
    SecondLaunch launch{args_, std::filesystem::current_path(ignored).string()};
    // Any failure, whether no listener, another user's socket or no answer, lets this process go
    // on as the first instance.
    if (!hand_over_launch(path_, launch)) return {};
    handed_over_ = true;
    if (on_handed_over_) {
      on_handed_over_();
    } else {
      std::fflush(nullptr);
      ::_exit(0);
    }
    return {};
  }

  OpResult<> initialize(App& app) override {
    // A process whose on_handed_over returned does not listen.
    if (handed_over_) return {};
    const std::string& path = path_;
    // Each launch is posted to the main thread and given to the callback with the app there. With
    // an empty callback, launches are dropped.
    auto server = SingleInstanceServer::listen(path, [&app, callback = callback_](SecondLaunch next) {
      app.run_on_main_thread([&app, callback, next = std::move(next)]() mutable {
        if (callback) callback(app, std::move(next.args), std::move(next.cwd));
      });
    });
    if (!server) return std::unexpected(server.error());
    server_ = std::move(*server);
    return {};
  }

 private:
  std::vector<std::string> args_;
  SecondInstanceCallback callback_;
  std::function<void()> on_handed_over_;
  std::string path_;
  bool handed_over_ = false;
  // Destroying the plugin destroys the server, which stops the thread and removes the socket file.
  std::unique_ptr<SingleInstanceServer> server_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(std::vector<std::string> args,
                                                    SecondInstanceCallback callback,
                                                    std::function<void()> on_handed_over) {
  return std::make_unique<SingleInstancePlugin>(std::move(args), std::move(callback),
                                                std::move(on_handed_over));
}

}  // namespace fw
