#include "framework/qt/qt_window.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>
#include <cmath>
#include <random>
#include <utility>

#include "framework/app_origin.hpp"
#include "framework/bridge/bridge_message.hpp"
#include "framework/bridge/js_literal.hpp"
#include "framework/context.hpp"
#include "framework/navigation_policy.hpp"
#include "framework/qt/bridge_world_script.hpp"
#include "framework/qt/monitors.hpp"
#include "framework/qt/x11_window.hpp"
#include "framework/script/interface_scripts.hpp"

namespace fw::qt {
namespace {

// The isolated world of the bridge; the page's own scripts run in world 0.
constexpr quint32 kBridgeWorld = 11;

// Qt measures in device-independent pixels; the window's answers are in the
// screen's own.
PhysicalSize physical_size(const QSize& size, double scale) {
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(size.width() * scale)),
                      static_cast<std::uint32_t>(std::lround(size.height() * scale))};
}

PhysicalPosition physical_position(const QPoint& point, double scale) {
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(point.x() * scale)),
                          static_cast<std::int32_t>(std::lround(point.y() * scale))};
}

QIcon icon_from(const Icon& icon) {
  if (!icon.whole()) return {};
  QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
               static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

// Scripts go only into top frames of pages of the application's origin.
QWebEngineScript page_script(const std::string& name, const std::string& page_origin,
                             const std::string& source, quint32 world) {
  QWebEngineScript script;
  script.setName(QString::fromStdString(name));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setRunsOnSubFrames(false);
  script.setWorldId(world);
  script.setSourceCode(QString::fromStdString("// ==UserScript==\n// @include " + page_origin +
                                              "/*\n// ==/UserScript==\n" + source));
  return script;
}

// The web channel's client, shipped inside Qt's own library.
std::string web_channel_client() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// The value itself where the text allows it (no second parse in the page);
// otherwise the text, parsed there.
std::string script_value(const std::string& json_text) {
  if (auto value = json_script_expression(json_text)) return std::move(*value);
  return "JSON.parse(" + js_string_literal(json_text) + ")";
}

// The answer of a call that native code answered while taking it.
struct ImmediateAnswer {
  bool open = true;  // the call is still being taken (main thread only)
  std::optional<std::pair<bool, std::string>> answer;
};

// An answer carried by the web channel's reply: the page parses it whole.
std::string bridge_reply_text(const std::string& document, std::uint64_t id, bool ok,
                              const std::string& json_text) {
  return "{\"doc\":" + Json(document).dump() + ",\"id\":" + std::to_string(id) +
         ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":" + json_text + "}";
}

std::string random_token() {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> digits;
  return std::to_string(digits(device)) + std::to_string(digits(device));
}

}  // namespace

QtNativeWindow::QtNativeWindow(const WindowConfig& config, WindowServices services)
    : WebviewWindow(config, std::move(services)) {}

OpResult<std::shared_ptr<QtNativeWindow>> QtNativeWindow::create(const WindowConfig& config,
                                                                 WindowServices services) {
  std::shared_ptr<QtNativeWindow> window(new QtNativeWindow(config, std::move(services)));
  if (auto built = window->build(); !built) {
    window->dispose();
    return std::unexpected(built.error());
  }
  window->page_->load(QUrl(QString::fromStdString(window->page_address_)));
  if (config.visible) {
    window->view_->show();
  } else {
    window->offscreen_ = true;
    window->view_->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->view_->show();
  }
  return window;
}

OpResult<> QtNativeWindow::build() {
  const BackendHost& host = *services_.host;
  eval_prefix_ = "\x01telvanor-control " + random_token() + " ";

  const std::string bridge_client = web_channel_client();
  if (bridge_client.empty()) return std::unexpected(std::string("cannot load the web channel client"));

  view_ = new AppView([this] { return on_close_requested(); }, [this] { apply_unmapped_hints(); });
  Qt::WindowFlags flags = Qt::Window;
  if (!config_.decorations) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (config_.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (config_.maximizable && config_.resizable) flags |= Qt::WindowMaximizeButtonHint;
    if (config_.closable) flags |= Qt::WindowCloseButtonHint;
  }
  if (!config_.shadow) flags |= Qt::NoDropShadowWindowHint;
  if (!config_.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
  view_->setWindowFlags(flags);
  if (config_.transparent) view_->setAttribute(Qt::WA_TranslucentBackground, true);
  if (!config_.focus) view_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  // The desktop services find a window's widgets by its label.
  view_->setObjectName(QString::fromStdString(config_.label));
  view_->setWindowTitle(QString::fromStdString(config_.title));
  if (QIcon icon = icon_from(host.context().default_icon); !icon.isNull()) view_->setWindowIcon(icon);
  view_->setAcceptDrops(config_.drag_drop_enabled);

  PageHooks hooks;
  hooks.main_frame_navigation = [this](const QUrl& url) { return on_main_frame_navigation(url); };
  hooks.new_window = [this](const QUrl& url) { on_new_window(url); };
  hooks.console_message = [this](const QString& message) { on_console_message(message); };
  page_ = new AppPage(services_.profile, std::move(hooks), view_);
  view_->setPage(page_);
  if (config_.transparent) page_->setBackgroundColor(Qt::transparent);

  QWebEngineSettings* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  // Calls play the other side's sound without a click first.
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);

  const std::string label = js_string_literal(config_.label);
  QWebEngineScriptCollection& scripts = page_->scripts();
  scripts.insert(page_script("desktop-shell-metadata", page_origin_,
                             "Object.defineProperty(window, \"__DESKTOP_SHELL_METADATA__\", {value: "
                             "Object.freeze({windowLabel: " +
                                 label + ", webviewLabel: " + label + "})});",
                             QWebEngineScript::MainWorld));
  if (page_origin_ == kAppOrigin) {
    scripts.insert(page_script("desktop-shell-fetch", page_origin_, qt_same_origin_fetch_script(),
                               QWebEngineScript::MainWorld));
  }
  int index = 0;
  for (const std::string& source : host.context().init_scripts) {
    scripts.insert(page_script("desktop-shell-interface-" + std::to_string(index++), page_origin_, source,
                               QWebEngineScript::MainWorld));
  }
  scripts.insert(page_script("desktop-shell-bridge", page_origin_,
                             bridge_client + "\n" + bridge_calls_script() + "\n" +
                                 with_page_origin(qt_bridge_world_script(), page_origin_),
                             kBridgeWorld));
  channel_ = new QWebChannel(page_);
  auto* bridge = new BridgeObject([this](const QString& text) { return on_bridge_post(text); },
                                  [this] { on_new_document(); }, channel_);
  channel_->registerObject(QStringLiteral("desktopShellBridge"), bridge);
  page_->setWebChannel(channel_, kBridgeWorld);
  QObject::connect(page_, &QWebEnginePage::urlChanged, page_,
                   [this](const QUrl& url) { on_url_changed(url); });
  QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                   [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                     on_feature_permission(origin, static_cast<int>(feature));
                   });

  const int width = window_units(config_.width);
  const int height = window_units(config_.height);
  if (config_.resizable) {
    view_->resize(width, height);
    if (config_.min_width || config_.min_height) {
      view_->setMinimumSize(window_units(config_.min_width.value_or(0)),
                            window_units(config_.min_height.value_or(0)));
    }
  } else {
    view_->setFixedSize(width, height);
  }

  // The native window exists from here on, unmapped: what the window manager
  // reads at mapping time is set on it now.
  view_->winId();
  if (config_.transparent) {
    auto facts = window_facts(native_id());
    if (on_x11() && (!facts || facts->depth != 32)) {
      return std::unexpected(std::string("the screen offers no visual with an alpha channel"));
    }
  }
  apply_unmapped_hints();
  if (config_.center) (void)center();
  return {};
}

void QtNativeWindow::apply_unmapped_hints() {
  const std::uint32_t id = native_id();
  set_window_class(id, services_.class_instance, services_.class_name);
  set_skip_taskbar_state(id, false, config_.skip_taskbar);
}

std::uint32_t QtNativeWindow::native_id() const {
  if (view_.isNull() || view_->windowHandle() == nullptr) return 0;
  return static_cast<std::uint32_t>(view_->winId());
}

QtNativeWindow::~QtNativeWindow() {
  dispose();
}

void QtNativeWindow::dispose() {
  for (auto& [id, done] : std::exchange(evals_, {})) done(false, "the window is destroyed");
  if (AppView* view = view_.data()) {
    view_ = nullptr;
    page_ = nullptr;
    channel_ = nullptr;
    delete view;
  }
}

bool QtNativeWindow::own_page() const {
  return page_ != nullptr && own_uri(page_->url().toString(QUrl::FullyEncoded).toStdString());
}

// ---- page events --------------------------------------------------------------

bool QtNativeWindow::on_main_frame_navigation(const QUrl& url) {
  const std::string uri = url.toString(QUrl::FullyEncoded).toStdString();
  return follow(judge_top_level_document(uri, page_origin_), uri);
}

void QtNativeWindow::on_url_changed(const QUrl& url) {
  // Documents that load nothing (about:blank) are committed without asking
  // acceptNavigationRequest, and too soon to be stopped. A window whose top
  // document is not the application's has no way back (no address bar, no
  // title bar): it gets the application's page again.
  if (page_ == nullptr || url.isEmpty() || own_page()) return;
  page_->load(QUrl(QString::fromStdString(page_address_)));
}

void QtNativeWindow::on_new_window(const QUrl& url) {
  const std::string uri = url.toString(QUrl::FullyEncoded).toStdString();
  (void)follow(judge_new_window(uri), uri);
}

void QtNativeWindow::on_feature_permission(const QUrl& origin, int feature) {
  // The application's own pages get the microphone, the camera and desktop
  // notifications; nothing else is granted, and nothing at all to another
  // origin (a foreign frame) or when the top-level page is not the
  // application's. Screen sharing goes through the native capture commands.
  using Feature = QWebEnginePage::Feature;
  const auto asked = static_cast<Feature>(feature);
  const bool wanted = asked == Feature::MediaAudioCapture || asked == Feature::MediaVideoCapture ||
                      asked == Feature::MediaAudioVideoCapture || asked == Feature::Notifications;
  const bool own_origin = own_uri(origin.toString(QUrl::FullyEncoded).toStdString());
  if (page_ == nullptr) return;
  page_->setFeaturePermission(origin, asked,
                              wanted && own_origin && own_page() ? QWebEnginePage::PermissionGrantedByUser
                                                                 : QWebEnginePage::PermissionDeniedByUser);
}

bool QtNativeWindow::on_close_requested() {
  // The window manager's close request is the application's to decide; the
  // window stays until it is destroyed.
  report_close_requested();
  return false;
}

void QtNativeWindow::tear_down() {
  std::shared_ptr<QtNativeWindow> keep = shared_from_this();
  AppView* view = view_.data();
  if (view == nullptr) return;
  for (auto& [id, done] : std::exchange(evals_, {})) done(false, "the window is destroyed");
  view_ = nullptr;
  page_ = nullptr;
  channel_ = nullptr;
  view->hide();
  view->deleteLater();
  report_destroyed();
}

// ---- bridge ---------------------------------------------------------------------

QString QtNativeWindow::on_bridge_post(const QString& text) {
  // The bridge lives in a world that only application pages' top frames
  // have; the top-level document is checked again all the same.
  if (!own_page()) return {};
  auto message = parse_bridge_message(text.toStdString());
  if (!message) return {};

  // An answer given before the call returns travels back with the web
  // channel's own reply to it, which the page receives anyway: no script of
  // its own to compile and run. Later answers come as script.
  auto immediate = std::make_shared<ImmediateAnswer>();
  std::weak_ptr<QtNativeWindow> weak = weak_from_this();
  const std::uint64_t id = message->id;
  std::string document = message->document;
  Responder responder([weak, document, id, immediate](bool ok, std::string json_text) {
    QObject* main = QCoreApplication::instance();
    if (main == nullptr) return;
    if (main->thread() == QThread::currentThread()) {
      if (immediate->open) {
        immediate->answer.emplace(ok, std::move(json_text));
        return;
      }
      if (auto self = weak.lock()) self->answer(document, id, ok, json_text);
      return;
    }
    QMetaObject::invokeMethod(
        main,
        [weak, document, id, ok, json_text = std::move(json_text)] {
          if (auto self = weak.lock()) self->answer(document, id, ok, json_text);
        },
        Qt::QueuedConnection);
  });
  hand_bridge_call(*services_.host, std::move(*message), config_.label, page_origin_, std::move(responder));
  immediate->open = false;
  if (!immediate->answer) return {};
  return QString::fromStdString(
      bridge_reply_text(document, id, immediate->answer->first, immediate->answer->second));
}

void QtNativeWindow::on_new_document() {
  // Each document of the application's origin greets native code once, before
  // its first call: the previous document's event listeners are gone.
  if (!own_page()) return;
  report_page_replaced();
}

void QtNativeWindow::answer(const std::string& document, std::uint64_t id, bool ok,
                            const std::string& json_text) {
  if (!own_page()) return;
  run_in_page("window.__DESKTOP_SHELL_IPC__&&window.__DESKTOP_SHELL_IPC__.answer(" +
              js_string_literal(document) + "," + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
              script_value(json_text) + ")");
}

void QtNativeWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!own_page()) return;
  run_in_page("window.__DESKTOP_SHELL_IPC__&&window.__DESKTOP_SHELL_IPC__.eventValue(" +
              js_string_literal(event) + "," + script_value(payload_json) + ")");
}

void QtNativeWindow::eval_script(const std::string& script) {
  run_in_page(script);
}

void QtNativeWindow::run_in_page(const std::string& script) {
  if (page_ != nullptr) page_->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
}

// ---- test control ------------------------------------------------------------------

void QtNativeWindow::eval_async_function(const std::string& script, ControlTarget::EvalDone done) {
  if (page_ == nullptr) {
    done(false, "no window " + config_.label);
    return;
  }
  const std::uint64_t id = next_eval_++;
  evals_[id] = std::move(done);
  // The result comes back as a console message that carries this window's
  // own marker and the request's number.
  const std::string prefix = js_string_literal(eval_prefix_ + std::to_string(id) + " ");
  run_in_page(
      "(() => { const report = console.log.bind(console); const prefix = " + prefix +
      ";\n"
      "const send = (answer) => { let text; try { text = JSON.stringify(answer); } catch (error) {"
      " text = JSON.stringify({ok: false, error: String(error)}); } report(prefix + text); };\n"
      "(async () => {\n" +
      script +
      "\n})().then((value) => send({ok: true, value: value === undefined ? null : value}),"
      " (error) => send({ok: false, error: error instanceof Error ? error.name + \": \" + error.message"
      " : String(error)}));\n})();");
}

void QtNativeWindow::on_console_message(const QString& message) {
  if (evals_.empty()) return;
  const std::string text = message.toStdString();
  if (!text.starts_with(eval_prefix_)) return;
  std::size_t space = text.find(' ', eval_prefix_.size());
  if (space == std::string::npos) return;
  std::uint64_t id = 0;
  try {
    id = std::stoull(text.substr(eval_prefix_.size(), space - eval_prefix_.size()));
  } catch (...) {
    return;
  }
  auto found = evals_.find(id);
  if (found == evals_.end()) return;
  ControlTarget::EvalDone done = std::move(found->second);
  evals_.erase(found);
  Json answer = Json::parse(text.substr(space + 1), nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    done(false, "unreadable script result");
    return;
  }
  if (answer.value("ok", false)) {
    done(true, answer.contains("value") ? answer["value"] : Json(nullptr));
  } else {
    done(false, answer.contains("error") ? answer["error"] : Json("script failed"));
  }
}

Json QtNativeWindow::control_state() {
  if (view_.isNull()) return control_window_entry(config_.label, std::nullopt);
  auto facts = window_facts(native_id());
  ControlWindowState state;
  state.visible = is_visible().value_or(false);
  state.mapped = facts && facts->mapped;
  state.width = view_->width();
  state.height = view_->height();
  const QPoint origin = view_->mapToGlobal(QPoint(0, 0));
  state.x = origin.x();
  state.y = origin.y();
  if (native_id() != 0) state.xid = native_id();
  state.resizable = is_resizable().value_or(false);
  state.decorated = is_decorated().value_or(false);
  state.skip_taskbar = config_.skip_taskbar;
  state.rgba_visual = facts && facts->depth == 32;
  state.app_paintable = view_->testAttribute(Qt::WA_TranslucentBackground);
  const QUrl url = page_ != nullptr ? page_->url() : QUrl();
  if (!url.isEmpty()) state.uri = url.toString(QUrl::FullyEncoded).toStdString();
  return control_window_entry(config_.label, state);
}

// ---- operations ---------------------------------------------------------------------

OpResult<> QtNativeWindow::center() {
  if (auto ok = alive(); !ok) return ok;
  QScreen* screen = view_->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::unexpected(std::string("no monitor to centre the window on"));
  const QRect area = screen->availableGeometry();
  const QSize size = view_->frameGeometry().size();
  view_->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
  return {};
}

OpResult<> QtNativeWindow::show() {
  if (auto ok = alive(); !ok) return ok;
  if (offscreen_) {
    view_->hide();
    view_->setAttribute(Qt::WA_DontShowOnScreen, false);
    offscreen_ = false;
  }
  if (!view_->isVisible()) apply_unmapped_hints();
  view_->show();
  return {};
}

OpResult<> QtNativeWindow::hide() {
  return when_alive([this] {
    if (!offscreen_) view_->hide();
  });
}

OpResult<> QtNativeWindow::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = may_take_focus(is_visible().value_or(false)); !ok) return ok;
  view_->raise();
  view_->activateWindow();
  view_->setFocus(Qt::OtherFocusReason);
  return {};
}

OpResult<> QtNativeWindow::minimize() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = needs_window_manager(window_manager_supports("_NET_WM_STATE_HIDDEN"), "minimise"); !ok) {
    return ok;
  }
  view_->setWindowState(view_->windowState() | Qt::WindowMinimized);
  return {};
}

OpResult<> QtNativeWindow::unminimize() {
  return when_alive([this] { view_->setWindowState(view_->windowState() & ~Qt::WindowMinimized); });
}

OpResult<> QtNativeWindow::toggle_maximize() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = needs_window_manager(window_manager_supports("_NET_WM_STATE_MAXIMIZED_VERT"), "maximise");
      !ok) {
    return ok;
  }
  view_->setWindowState(view_->windowState() ^ Qt::WindowMaximized);
  return {};
}

OpResult<> QtNativeWindow::destroy() {
  return when_alive([this] { tear_down(); });
}

OpResult<> QtNativeWindow::start_dragging() {
  if (auto ok = alive(); !ok) return ok;
  auto facts = window_facts(native_id());
  if (auto ok = may_be_dragged(!offscreen_ && view_->isVisible() && !(facts && !facts->mapped)); !ok)
    return ok;
  if (view_->windowHandle() == nullptr || !view_->windowHandle()->startSystemMove()) {
    return std::unexpected(std::string("the window manager cannot move windows"));
  }
  return {};
}

OpResult<> QtNativeWindow::set_skip_taskbar(bool skip) {
  return when_alive([this, skip] {
    auto facts = window_facts(native_id());
    set_skip_taskbar_state(native_id(), facts && facts->mapped, skip);
    config_.skip_taskbar = skip;
  });
}

// ---- queries ------------------------------------------------------------------------

OpResult<bool> QtNativeWindow::is_visible() {
  return when_alive([this] { return !offscreen_ && view_->isVisible(); });
}

OpResult<bool> QtNativeWindow::is_minimized() {
  return when_alive([this] { return view_->isMinimized(); });
}

OpResult<bool> QtNativeWindow::is_maximized() {
  return when_alive([this] { return view_->isMaximized(); });
}

OpResult<bool> QtNativeWindow::is_focused() {
  return when_alive([this] { return !offscreen_ && view_->isActiveWindow(); });
}

OpResult<bool> QtNativeWindow::is_decorated() {
  return when_alive([this] { return !view_->windowFlags().testFlag(Qt::FramelessWindowHint); });
}

OpResult<bool> QtNativeWindow::is_resizable() {
  return when_alive([this] { return view_->minimumSize() != view_->maximumSize(); });
}

OpResult<bool> QtNativeWindow::is_fullscreen() {
  return when_alive([this] { return view_->isFullScreen(); });
}

OpResult<bool> QtNativeWindow::is_always_on_top() {
  return when_alive([this] { return view_->windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
}

OpResult<bool> QtNativeWindow::is_enabled() {
  return when_alive([this] { return view_->isEnabled(); });
}

OpResult<std::string> QtNativeWindow::title() {
  return when_alive([this] { return view_->windowTitle().toStdString(); });
}

OpResult<std::string> QtNativeWindow::theme() {
  return when_alive([this] {
    const QColor window = view_->palette().color(QPalette::Window);
    return std::string(window.lightness() < 128 ? "dark" : "light");
  });
}

OpResult<double> QtNativeWindow::scale_factor() {
  return when_alive([this] { return view_->devicePixelRatioF(); });
}

OpResult<PhysicalSize> QtNativeWindow::inner_size() {
  return when_alive([this] { return physical_size(view_->size(), view_->devicePixelRatioF()); });
}

OpResult<PhysicalSize> QtNativeWindow::outer_size() {
  return when_alive(
      [this] { return physical_size(view_->frameGeometry().size(), view_->devicePixelRatioF()); });
}

OpResult<PhysicalPosition> QtNativeWindow::inner_position() {
  return when_alive(
      [this] { return physical_position(view_->mapToGlobal(QPoint(0, 0)), view_->devicePixelRatioF()); });
}

OpResult<PhysicalPosition> QtNativeWindow::outer_position() {
  return when_alive(
      [this] { return physical_position(view_->frameGeometry().topLeft(), view_->devicePixelRatioF()); });
}

OpResult<std::optional<MonitorInfo>> QtNativeWindow::current_monitor() {
  return when_alive([this] {
    QScreen* screen = view_->screen();
    if (screen == nullptr) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(monitor_info(*screen));
  });
}

}  // namespace fw::qt
