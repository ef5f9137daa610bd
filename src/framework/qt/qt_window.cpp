/*
 * Puts one configured window on screen as a widget view that holds a web page, and answers the
 * framework's window operations and queries over it. create builds the view's flags, page, size
 * and native hints, loads the page address, then shows the view on screen or, for an invisible
 * window, shown but kept off screen. Each operation first checks that the view is still alive.
 * dispose deletes the view at once, while tear_down hides it, defers its deletion and reports the
 * window destroyed; both first fail the pending evaluations. Sizes and positions are given in
 * physical pixels, scaled from Qt's device-independent values.
 */
#include "framework/qt/qt_window.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <utility>

#include "framework/context.hpp"
#include "framework/qt/monitors.hpp"
#include "framework/qt/x11_window.hpp"

namespace fw::qt {
namespace {
// Qt measures in device-independent pixels; the window's answers are in the
// screen's own.
PhysicalSize physical_size(const QSize& size, double scale) {
  // Rounded rather than truncated: 333 units at scale 1.5 give 499.5, reported as 500.
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(size.width() * scale)),
                      static_cast<std::uint32_t>(std::lround(size.height() * scale))};
}

PhysicalPosition physical_position(const QPoint& point, double scale) {
  return PhysicalPosition{static_cast<std::int32_t>(std::lround(point.x() * scale)),
                          static_cast<std::int32_t>(std::lround(point.y() * scale))};
}

QIcon icon_from(const Icon& icon) {
  if (!icon.whole()) return {};
  // Rows are width times 4 bytes of RGBA; the image only wraps icon.rgba, so copy() detaches it
  // before the pixmap is made.
  QImage image(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
               static_cast<qsizetype>(icon.width) * 4, QImage::Format_RGBA8888);
  return QIcon(QPixmap::fromImage(image.copy()));
}

}  // namespace

QtNativeWindow::QtNativeWindow(const WindowConfig& config, WindowServices services)
    : WebviewWindow(config, std::move(services)) {}

OpResult<std::shared_ptr<QtNativeWindow>> QtNativeWindow::create(const WindowConfig& config,
                                                                 WindowServices services) {
  std::shared_ptr<QtNativeWindow> window(new QtNativeWindow(config, std::move(services)));
  // A failed build disposes whatever was made so far before the error is returned.
  if (auto built = window->build(); !built) {
    window->dispose();
    return std::unexpected(built.error());
  }
  window->page_->load(QUrl(QString::fromStdString(window->page_address_)));
  if (config.visible) {
    window->view_->show();
  } else {
    // An invisible window is still shown, but with WA_DontShowOnScreen, so its page exists and
    // runs while nothing is on screen; offscreen_ marks this state for show() and the queries.
    window->offscreen_ = true;
    window->view_->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->view_->show();
  }
  return window;
}

OpResult<> QtNativeWindow::build() {
  const BackendHost& host = *services_.host;
  choose_eval_prefix();

  const std::optional<std::string> bridge_source = bridge_world_source();
  if (!bridge_source) return std::unexpected(std::string("cannot load the web channel client"));

  view_ = new AppView([this] { return on_close_requested(); }, [this] { apply_unmapped_hints(); });
  Qt::WindowFlags flags = Qt::Window;
  if (!config_.decorations) {
    flags |= Qt::FramelessWindowHint;
  } else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (config_.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    // A maximise button is offered only when the window can also be resized.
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

  build_page(*bridge_source);

  const int width = window_units(config_.width);
  const int height = window_units(config_.height);
  // A non-resizable window gets a fixed size, which is_resizable later reads back as equal minimum
  // and maximum.
  if (config_.resizable) {
    view_->resize(width, height);
    // When only one minimum is given, the other dimension is left at zero.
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
    // The check applies on X11 only; there a transparent window needs a 32-bit depth, and a window
    // whose facts cannot be read fails too.
    if (on_x11() && (!facts || facts->depth != 32)) {
      return std::unexpected(std::string("the screen offers no visual with an alpha channel"));
    }
  }
  apply_unmapped_hints();
  // A failure to centre is ignored; build still succeeds.
  if (config_.center) (void)center();
  return {};
}

void QtNativeWindow::apply_unmapped_hints() {
  const std::uint32_t id = native_id();
  // Runs here before the first mapping, and again from show() whenever the view is not visible, so
  // each mapping carries the class and the skip-taskbar state.
  set_window_class(id, services_.class_instance, services_.class_name);
  set_skip_taskbar_state(id, false, config_.skip_taskbar);
}

std::uint32_t QtNativeWindow::native_id() const {
  // Zero stands for no native window: either the view is gone or it has no QWindow yet.
  if (view_.isNull() || view_->windowHandle() == nullptr) return 0;
  return static_cast<std::uint32_t>(view_->winId());
}

QtNativeWindow::~QtNativeWindow() {
  dispose();
}

void QtNativeWindow::dispose() {
  // std::exchange empties evals_ before the callbacks run, so each callback is told false exactly
  // once and sees no pending evaluations.
  for (auto& [id, done] : std::exchange(evals_, {})) done(false, "the window is destroyed");
  if (AppView* view = view_.data()) {
    // The pointers are cleared before the delete, so alive() and native_id() already see the
    // window as gone while the view is destroyed.
    view_ = nullptr;
    page_ = nullptr;
    channel_ = nullptr;
    delete view;
  }
}

bool QtNativeWindow::on_close_requested() {
  // The window manager's close request is the application's to decide; the
  // window stays until it is destroyed.
  report_close_requested();
  return false;
}

void QtNativeWindow::tear_down() {
  // Keeps this window alive until report_destroyed has returned, even if another owner lets go
  // during the report.
  std::shared_ptr<QtNativeWindow> keep = shared_from_this();
  AppView* view = view_.data();
  if (view == nullptr) return;
  for (auto& [id, done] : std::exchange(evals_, {})) done(false, "the window is destroyed");
  view_ = nullptr;
  page_ = nullptr;
  channel_ = nullptr;
  view->hide();
  // Unlike dispose, deletion is deferred to the event loop; the backend's destructor flushes
  // deferred deletions before the profile goes.
  view->deleteLater();
  report_destroyed();
}

// ---- operations ---------------------------------------------------------------------

OpResult<> QtNativeWindow::center() {
  if (auto ok = alive(); !ok) return ok;
  QScreen* screen = view_->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::unexpected(std::string("no monitor to centre the window on"));
  // Centres the frame in the area left by panels: with an area at x 0 and 1920 wide and a frame
  // 800 wide, the left edge lands at 560.
  const QRect area = screen->availableGeometry();
  const QSize size = view_->frameGeometry().size();
  view_->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
  return {};
}

OpResult<> QtNativeWindow::show() {
  if (auto ok = alive(); !ok) return ok;
  // The off-screen view is hidden before the attribute is cleared, so that the next show maps it
  // for real.
  if (offscreen_) {
    view_->hide();
    view_->setAttribute(Qt::WA_DontShowOnScreen, false);
    offscreen_ = false;
  }
  // Hints are reapplied only while the view is unmapped, the moment at which the window manager
  // reads them.
  if (!view_->isVisible()) apply_unmapped_hints();
  view_->show();
  return {};
}

OpResult<> QtNativeWindow::hide() {
  return when_alive([this] {
    // An off-screen view stays shown, so its page keeps running; is_visible already reports it as
    // hidden.
    if (!offscreen_) view_->hide();
  });
}

OpResult<> QtNativeWindow::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  // A failed visibility query counts as not visible.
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
  // XOR flips only the maximised bit, leaving the other state bits as they were.
  view_->setWindowState(view_->windowState() ^ Qt::WindowMaximized);
  return {};
}

OpResult<> QtNativeWindow::destroy() {
  return when_alive([this] { tear_down(); });
}

OpResult<> QtNativeWindow::start_dragging() {
  if (auto ok = alive(); !ok) return ok;
  auto facts = window_facts(native_id());
  // Dragging needs a visible, on-screen view; a window that X11 reports as unmapped is refused,
  // while missing facts do not block it.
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
    // The current mapped state goes along with the change, and the config keeps the choice for
    // later mappings through apply_unmapped_hints.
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
  // Resizable means that the minimum and maximum sizes differ.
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
    // Judged by the lightness of the palette's window colour, from 0 to 255: a lightness of 40
    // gives dark, and 200 gives light.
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
  // The client area's top left on screen; outer_position uses the frame's instead.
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
    // A view without a screen gives an empty answer, not an error.
    if (screen == nullptr) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(monitor_info(*screen));
  });
}

}  // namespace fw::qt
