#include "framework/single_instance/single_instance.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "base/thread.hpp"
#include "framework/app.hpp"

namespace fw {

struct ServerThread {
  base::JoinHandle<void> handle;
};

namespace {

std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::expected<sockaddr_un, std::string> socket_address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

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
  auto address = socket_address_of(path);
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

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == ::getuid();
}

// The byte a listener answers once it holds the launch.
constexpr char kTakenAnswer = 'k';
// A sender gets this long to deliver its whole message.
constexpr auto kReadBudget = std::chrono::seconds(10);

// Reads the whole message, up to end of stream. What goes beyond the size a
// launch can have is read and dropped, so that the sender is never cut off in
// the middle of its write.
std::optional<SecondLaunch> read_launch(int fd) {
  timeval timeout{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  const std::size_t limit = max_launch_message_size();
  const auto deadline = std::chrono::steady_clock::now() + kReadBudget;
  std::string data;
  bool oversized = false;
  char buffer[65536];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (oversized) continue;
    if (data.size() + static_cast<std::size_t>(n) > limit) {
      oversized = true;
      data.clear();
      data.shrink_to_fit();
      continue;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (oversized) return std::nullopt;
  return parse_launch_message(data);
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return {};
}

// An XDG base folder from the environment; relative values do not count.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::string(value);
}

}  // namespace

InstanceFolder::InstanceFolder(InstanceFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceFolder& InstanceFolder::operator=(InstanceFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstanceFolder::~InstanceFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<InstanceFolder, std::string> InstanceFolder::open(const std::string& path, bool create) {
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create the instance folder " + path + ": " + std::strerror(errno));
  }
  // No link is followed: a link planted in place of the folder is refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Say what is wrong with the folder itself where a look at it tells:
    // another user's folder cannot be entered, and a link is not followed.
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
      return std::unexpected("the instance folder " + path + " is a symbolic link");
    }
    if (::lstat(path.c_str(), &seen) == 0 && seen.st_uid != ::geteuid()) {
      return std::unexpected("the instance folder " + path + " does not belong to this user");
    }
    return std::unexpected("cannot open the instance folder " + path + ": " + std::strerror(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected("the instance folder " + path + " does not belong to this user");
  }
  // A folder of ours that others may enter is closed again. One that we did
  // not make (the session's runtime folder) is not ours to change: it must
  // just not let others replace what it holds.
  if (create && (info.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    ::close(fd);
    return std::unexpected("the instance folder " + path + " is open to other users");
  }
  if (!create && (info.st_mode & 022) != 0) {
    ::close(fd);
    return std::unexpected("the instance folder " + path + " is open to other users");
  }
  return InstanceFolder(fd, path);
}

namespace {

// The per-user folder under the XDG state folder (else the cache folder,
// else ~/.local/state), made with its parents when missing.
std::expected<InstanceFolder, std::string> state_folder(const std::string& identifier) {
  std::string base;
  if (auto state = absolute_env("XDG_STATE_HOME")) {
    base = *state;
  } else if (auto cache = absolute_env("XDG_CACHE_HOME")) {
    base = *cache;
  } else {
    std::string home = home_folder();
    if (home.empty()) return std::unexpected(std::string("no home folder for the instance socket"));
    base = home + "/.local/state";
  }
  std::error_code error;
  std::filesystem::create_directories(base, error);
  if (error) return std::unexpected("cannot create the folder " + base + ": " + error.message());
  return InstanceFolder::open(base + "/" + identifier, true);
}

// The last resort, where neither the session's folder nor the home can
// serve: a folder of this user's own under the system's temporary folder,
// named with the user's id. Another user may have made it first: it is then
// refused like any folder that is not ours.
std::expected<InstanceFolder, std::string> temporary_folder(const std::string& identifier) {
  std::string base = "/tmp";
  if (auto temporary = absolute_env("TMPDIR"); temporary && std::filesystem::is_directory(*temporary)) {
    base = *temporary;
  }
  return InstanceFolder::open(base + "/" + identifier + "-" + std::to_string(::geteuid()), true);
}

}  // namespace

std::expected<InstanceFolder, std::string> InstanceFolder::for_identifier(const std::string& identifier) {
  std::string cause;
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR"); runtime && std::filesystem::is_directory(*runtime)) {
    // A runtime folder that is not this user's own (XDG_RUNTIME_DIR=/tmp, or
    // the variable of the user that `su` kept) cannot hold the socket.
    auto folder = open(*runtime, false);
    if (folder) return folder;
    cause = folder.error();
  } else {
    auto folder = state_folder(identifier);
    if (folder) return folder;
    cause = folder.error();
  }
  auto folder = temporary_folder(identifier);
  if (folder) return folder;
  return std::unexpected(cause + "; " + folder.error());
}

std::string InstanceFolder::socket_address(std::string_view name) const {
  std::string plain = path_ + "/" + std::string(name);
  if (plain.size() < sizeof(sockaddr_un::sun_path)) return plain;
  // The same folder, reached through our own descriptor of it: short, and
  // never through a folder that others can change.
  return "/proc/self/fd/" + std::to_string(fd_) + "/" + std::string(name);
}

std::string single_instance_socket_name(const std::string& identifier) {
  return identifier + ".instance";
}

std::size_t max_launch_message_size() {
  long arg_max = ::sysconf(_SC_ARG_MAX);
  constexpr long kFallback = 2L << 20;
  constexpr long kCeiling = 64L << 20;
  if (arg_max <= 0) arg_max = kFallback;
  arg_max = std::min(arg_max, kCeiling);
  // Every byte of the arguments and of the folder may become a six-byte escape.
  return static_cast<std::size_t>(arg_max) * 6 + static_cast<std::size_t>(PATH_MAX) * 6 + 4096;
}

std::optional<SecondLaunch> parse_launch_message(std::string_view data) {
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

HandOver hand_over_launch(const std::string& address, const SecondLaunch& launch,
                          std::chrono::milliseconds timeout) {
  auto fd = connect_to(address);
  if (!fd) return HandOver::kNoListener;
  // The arguments may carry an invitation: only our own running instance gets them.
  if (!same_user(*fd)) {
    ::close(*fd);
    return HandOver::kNotTaken;
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timeval limit{static_cast<time_t>(seconds.count()),
                static_cast<suseconds_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds).count())};
  ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  bool sent = write_all(*fd, message.dump(-1, ' ', false, Json::error_handler_t::replace));
  ::shutdown(*fd, SHUT_WR);
  // The listener answers once the launch is in its hands.
  char answer = 0;
  ssize_t received;
  do {
    received = ::recv(*fd, &answer, 1, 0);
  } while (received < 0 && errno == EINTR);
  ::close(*fd);
  return sent && received == 1 && answer == kTakenAnswer ? HandOver::kTaken : HandOver::kNotTaken;
}

std::expected<std::unique_ptr<SingleInstanceServer>, std::string> SingleInstanceServer::listen(
    const std::string& address_text, std::function<void(SecondLaunch)> on_launch) {
  auto address = socket_address_of(address_text);
  if (!address) return std::unexpected(address.error());
  std::unique_ptr<SingleInstanceServer> server(new SingleInstanceServer());
  server->on_launch_ = std::move(on_launch);
  server->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->fd_ < 0) return std::unexpected(system_error("socket"));
  // A socket file left by a process that ended is stale: nobody answers on it.
  if (std::filesystem::exists(address_text)) {
    if (auto live = connect_to(address_text)) {
      ::close(*live);
      return std::unexpected("another instance listens on " + address_text);
    }
    ::unlink(address_text.c_str());
  }
  mode_t previous = ::umask(0077);
  int bound = ::bind(server->fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  ::umask(previous);
  if (bound != 0) return std::unexpected(system_error("bind"));
  server->path_ = address_text;
  if (::listen(server->fd_, 8) != 0) return std::unexpected(system_error("listen"));
  if (::pipe2(server->wake_, O_CLOEXEC) != 0) return std::unexpected(system_error("pipe"));
  auto thread = base::spawn_thread("single-instance", 0, [raw = server.get()] { raw->serve(); });
  if (!thread) return std::unexpected(thread.error());
  server->thread_ = std::make_unique<ServerThread>(ServerThread{std::move(*thread)});
  return server;
}

void SingleInstanceServer::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::optional<SecondLaunch> launch;
    if (same_user(client)) launch = read_launch(client);
    // The launch is handed on before the sender is released.
    if (launch) {
      on_launch_(std::move(*launch));
      (void)::send(client, &kTakenAnswer, 1, MSG_NOSIGNAL);
    }
    ::close(client);
  }
}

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

// Holds an exclusive lock on a file until destroyed.
class FileLock {
 public:
  static std::expected<FileLock, std::string> take(int folder_fd, const std::string& name) {
    int fd = ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("cannot open the instance lock: " + std::string(std::strerror(errno)));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      std::string error = "cannot lock the instance lock: " + std::string(std::strerror(errno));
      ::close(fd);
      return std::unexpected(error);
    }
    return FileLock(fd);
  }
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

constexpr const char* kNotTakenError = "the running instance did not take the launch";

}  // namespace

std::expected<InstanceClaim, std::string> claim_single_instance(const InstanceFolder& folder,
                                                                const std::string& identifier,
                                                                const SecondLaunch& launch,
                                                                std::function<void(SecondLaunch)> on_launch) {
  const std::string name = single_instance_socket_name(identifier);
  const std::string address = folder.socket_address(name);
  // A listener that answers decides; a live one is never replaced.
  auto try_hand_over = [&]() -> std::optional<std::expected<InstanceClaim, std::string>> {
    switch (hand_over_launch(address, launch)) {
      case HandOver::kTaken:
        return InstanceClaim{};
      case HandOver::kNotTaken:
        return std::unexpected(std::string(kNotTakenError));
      case HandOver::kNoListener:
        break;
    }
    return std::nullopt;
  };
  if (auto decided = try_hand_over()) return std::move(*decided);
  auto lock = FileLock::take(folder.fd(), name + ".lock");
  if (!lock) return std::unexpected(lock.error());
  // Another first launch may have started listening while we waited for the lock.
  if (auto decided = try_hand_over()) return std::move(*decided);
  // Nobody answers: whatever lies at the socket's name is stale.
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected("cannot remove a stale instance socket: " + std::string(std::strerror(errno)));
  }
  auto server = SingleInstanceServer::listen(address, std::move(on_launch));
  if (!server) return std::unexpected(server.error());
  return InstanceClaim{std::move(*server)};
}

namespace {

// Hands launches to the application on its main thread; those that arrive
// before it is ready (the instance is claimed before the toolkit starts) wait.
class LaunchRelay {
 public:
  void deliver(SecondLaunch launch) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (app_ == nullptr) {
      waiting_.push_back(std::move(launch));
      return;
    }
    forward(std::move(launch));
  }

  void attach(App& app, SecondInstanceCallback callback) {
    std::lock_guard<std::mutex> hold(mutex_);
    app_ = &app;
    callback_ = std::move(callback);
    for (SecondLaunch& launch : waiting_) forward(std::move(launch));
    waiting_.clear();
  }

 private:
  // Queued on the main loop, so that the windows exist when it runs.
  void forward(SecondLaunch launch) {
    app_->backend().post([app = app_, callback = callback_, next = std::move(launch)]() mutable {
      if (callback) callback(*app, std::move(next.args), std::move(next.cwd));
    });
  }

  std::mutex mutex_;
  App* app_ = nullptr;
  SecondInstanceCallback callback_;
  std::vector<SecondLaunch> waiting_;
};

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(std::vector<std::string> args, SecondInstanceCallback callback,
                       std::function<void()> on_handed_over)
      : args_(std::move(args)), callback_(std::move(callback)), on_handed_over_(std::move(on_handed_over)) {}

  std::string name() const override { return "single-instance"; }

  // A second launch hands over and ends before the toolkit or the display is
  // touched: it needs neither. The first claims the instance here and takes
  // launches from then on; they wait for the application to be ready.
  OpResult<> before_backend(const Context& context) override {
    const std::string& identifier = context.config.identifier;
    auto folder = InstanceFolder::for_identifier(identifier);
    if (!folder) return run_alone(folder.error());
    std::error_code ignored;
    SecondLaunch launch{args_, std::filesystem::current_path(ignored).string()};
    auto claim = claim_single_instance(*folder, identifier, launch, [relay = relay_](SecondLaunch next) {
      relay->deliver(std::move(next));
    });
    if (!claim) return run_alone(claim.error());
    if (!claim->server) {
      if (on_handed_over_) {
        on_handed_over_();
      } else {
        std::fflush(nullptr);
        ::_exit(0);
      }
      return {};
    }
    // The socket may be reached through the folder's descriptor: it stays open
    // as long as the server listens.
    folder_.emplace(std::move(*folder));
    server_ = std::move(claim->server);
    return {};
  }

  OpResult<> initialize(App& app) override {
    relay_->attach(app, callback_);
    return {};
  }

 private:
  // Better a second window now and then than no program at all: where no
  // folder can hold the socket, the program runs on its own and says why.
  static OpResult<> run_alone(const std::string& cause) {
    std::fprintf(stderr, "%s%s\n", kNoSingleInstancePrefix, cause.c_str());
    return {};
  }

  std::vector<std::string> args_;
  SecondInstanceCallback callback_;
  std::function<void()> on_handed_over_;
  std::shared_ptr<LaunchRelay> relay_ = std::make_shared<LaunchRelay>();
  std::optional<InstanceFolder> folder_;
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
