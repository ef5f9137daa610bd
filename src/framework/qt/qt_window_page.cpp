#include "framework/qt/qt_window.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <memory>
#include <optional>
#include <utility>

#include "framework/app_origin.hpp"
#include "framework/bridge/bridge_message.hpp"
#include "framework/bridge/js_literal.hpp"
#include "framework/context.hpp"
#include "framework/navigation_policy.hpp"
#include "framework/qt/bridge_world_script.hpp"
#include "framework/script/interface_scripts.hpp"

namespace fw::qt {
namespace {

// The isolated world of the bridge; the page's own scripts run in world 0.
constexpr quint32 kBridgeWorld = 11;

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

}  // namespace

// The bridge's script in its isolated world: Qt's web channel client, the
// general part of the bridge, then Qt's own part; nothing when Qt's library
// lacks the client.
std::optional<std::string> QtNativeWindow::bridge_world_source() const {
  const std::string client = web_channel_client();
  if (client.empty()) return std::nullopt;
  return client + "\n" + bridge_calls_script() + "\n" +
         with_page_origin(qt_bridge_world_script(), page_origin_);
}

void QtNativeWindow::build_page(const std::string& bridge_source) {
  const BackendHost& host = *services_.host;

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
  scripts.insert(page_script("desktop-shell-bridge", page_origin_, bridge_source, kBridgeWorld));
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

}  // namespace fw::qt
