#include "framework/qt/qt_backend.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCursor>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "framework/context.hpp"
#include "framework/display_retry.hpp"
#include "framework/free_memory.hpp"
#include "framework/qt/app_scheme_handler.hpp"
#include "framework/qt/monitors.hpp"
#include "framework/qt/qt_window.hpp"
#include "framework/qt/quiet_logging.hpp"
#include "framework/webview_backend.hpp"

namespace fw {
namespace {

void open_with_desktop(const std::string& uri) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(uri)});
}

// Persistent storage (cookies, local storage, IndexedDB, the HTTP cache)
// lives under the application's identifier in the user's data and cache
// folders (Qt's own layout below the application's name); without an
// identifier nothing is kept.
QWebEngineProfile* make_profile(const std::string& identifier, QObject* parent) {
  if (identifier.empty()) return new QWebEngineProfile(parent);
  QCoreApplication::setApplicationName(QString::fromStdString(identifier));
  auto* profile = new QWebEngineProfile(QStringLiteral("webview"), parent);
  profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  return profile;
}

// Why xcb could not connect, in a few words.
std::string connection_fault(int error) {
  switch (error) {
    case XCB_CONN_ERROR:
      return "the X server refused the connection or cannot be reached";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "no valid display name (DISPLAY)";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    default:
      return "the connection failed (xcb error " + std::to_string(error) + ")";
  }
}

// Qt asks for an X display itself and ends the process when there is none;
// asking first turns that into an error that says why. A refusal is tried
// again for a moment: the server may just be busy.
OpResult<> display_reachable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0' && std::string_view(platform) != "xcb") return {};
  int fault = 0;
  const bool reachable = connect_with_retries([&fault](bool) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    fault = connection == nullptr ? XCB_CONN_CLOSED_MEM_INSUFFICIENT : xcb_connection_has_error(connection);
    if (connection != nullptr) xcb_disconnect(connection);
    // Only a refusal may pass; a wrong name or screen stays wrong.
    return fault == 0 || fault != XCB_CONN_ERROR;
  });
  if (reachable && fault == 0) return {};
  const char* display = std::getenv("DISPLAY");
  return std::unexpected("cannot open the display " + std::string(display != nullptr ? display : "") + ": " +
                         connection_fault(fault));
}

// Chromium's own logging stays below fatal (Qt's goes through its message
// handler).
class ChromiumSwitches {
 public:
  explicit ChromiumSwitches(const std::vector<std::string>& extra) {
    const char* before = std::getenv(kVariable);
    if (before != nullptr) previous_ = before;
    std::string value = previous_.value_or("");
    value += " --log-level=3";
    for (const std::string& flag : extra) value += " " + flag;
    ::setenv(kVariable, value.c_str(), 1);
  }
  ~ChromiumSwitches() {
    if (previous_) {
      ::setenv(kVariable, previous_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }
  ChromiumSwitches(const ChromiumSwitches&) = delete;
  ChromiumSwitches& operator=(const ChromiumSwitches&) = delete;

 private:
  static constexpr const char* kVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
  std::optional<std::string> previous_;
};

class QtBackend final : public WebviewBackend<qt::QtNativeWindow> {
 public:
  explicit QtBackend(QtBackendOptions options) : options_(std::move(options)), main_context_(new QObject()) {
    if (!options_.open_external) options_.open_external = open_with_desktop;
  }

  ~QtBackend() override {
    control_.reset();
    for (const auto& window : windows_.live()) window->dispose();
    windows_.clear();
    if (app_ != nullptr || QCoreApplication::instance() != nullptr) {
      // Views closed earlier are deleted later; the profile must outlive them.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    delete profile_;  // takes the scheme handler with it
    profile_ = nullptr;
    delete main_context_;
    app_.reset();
  }

  OpResult<> initialize(BackendHost& host) override {
    qt::quiet_toolkit_logging();
    // Chromium cannot sandbox its processes for root; for everyone else the
    // sandbox stays on.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    if (!qt::register_app_scheme()) {
      return std::unexpected(
          std::string("the app scheme must be registered before the Qt application exists"));
    }
    if (QCoreApplication::instance() == nullptr) {
      if (auto display = display_reachable(); !display) return std::unexpected(display.error());
      QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
      arguments_ = {program_name()};
      for (std::string& argument : arguments_) argv_.push_back(argument.data());
      argv_.push_back(nullptr);
      argc_ = static_cast<int>(arguments_.size());
      app_ = std::make_unique<QApplication>(argc_, argv_.data());
    }
    qt::toolkit_started();
    main_thread_ = QThread::currentThread();
    host_ = &host;
    {
      // Chromium reads its switches when the first profile starts it; the
      // variable is put back afterwards so that programs we launch do not
      // inherit it.
      ChromiumSwitches switches(options_.chromium_switches);
      profile_ = make_profile(host.context().config.identifier, nullptr);
    }
    auto* scheme = new qt::AppSchemeHandler(host.context().assets, profile_);
    profile_->installUrlSchemeHandler(kAppScheme, scheme);
    return open_control_channel();
  }

  void post(std::function<void()> task) override {
    QMetaObject::invokeMethod(
        main_context_,
        [task = std::move(task)] {
          try {
            task();
          } catch (...) {
          }
        },
        Qt::QueuedConnection);
  }

  bool on_main_thread() const override { return QThread::currentThread() == main_thread_; }

  OpResult<std::vector<MonitorInfo>> monitors() override {
    std::vector<MonitorInfo> list;
    for (const QScreen* screen : QGuiApplication::screens()) list.push_back(qt::monitor_info(*screen));
    return list;
  }

  OpResult<std::optional<MonitorInfo>> primary_monitor() override {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(qt::monitor_info(*screen));
  }

  OpResult<PhysicalPosition> cursor_position() override {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::unexpected(std::string("no display"));
    const QPoint at = QCursor::pos(screen);
    const double scale = screen->devicePixelRatio();
    return PhysicalPosition{static_cast<std::int32_t>(at.x() * scale),
                            static_cast<std::int32_t>(at.y() * scale)};
  }

  // ControlTarget
  std::string backend_name() const override { return "qt"; }

 private:
  OpResult<std::shared_ptr<qt::QtNativeWindow>> open_window(const WindowConfig& config) override {
    // Both parts of WM_CLASS name the application, as its desktop entry's
    // StartupWMClass does, so that docks tie the windows to that entry.
    std::string window_class = desktop_window_class(host_->context().config);
    if (window_class.empty()) window_class = program_name();
    auto window = qt::QtNativeWindow::create(
        config, {host_, profile_, options_.open_external, window_class, window_class});
    if (window && (*window)->page() != nullptr) {
      QObject::connect((*window)->page(), &QObject::destroyed, main_context_, [this] { settle_and_trim(); });
    }
    return window;
  }

  // A closed window's page and the frames it drew are freed once it is gone,
  // but the allocator keeps the pages for later: after the splash has handed
  // over, tens of mebibytes of the start-up's transient drawing stay resident
  // for good. They go back once the engine has released what the page held.
  void settle_and_trim() {
    QTimer::singleShot(kTrimAfterWindowGone, main_context_, [] { (void)give_back_free_memory(); });
  }

  int run_loop() override { return QApplication::exec(); }
  void stop_loop(int exit_code) override { QCoreApplication::exit(exit_code); }

  static std::string program_name() { return program_invocation_short_name; }

  static constexpr std::chrono::milliseconds kTrimAfterWindowGone{1000};

  QtBackendOptions options_;
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  int argc_ = 0;
  std::unique_ptr<QApplication> app_;
  QObject* main_context_ = nullptr;
  QThread* main_thread_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_qt_backend() {
  return make_qt_backend(QtBackendOptions{});
}

std::unique_ptr<Backend> make_qt_backend(QtBackendOptions options) {
  return std::make_unique<QtBackend>(std::move(options));
}

}  // namespace fw
