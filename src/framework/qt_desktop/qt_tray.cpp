#include "framework/qt_desktop/qt_tray.hpp"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "framework/qt_desktop/qt_image.hpp"
#include "framework/qt_desktop/qt_menu_builder.hpp"

namespace fw::qt_desktop {
namespace {

struct TrayState {
  // Not a child of anything: the tray icon does not own its context menu. It
  // is declared first so that the icon, which points at it, goes first.
  std::unique_ptr<QMenu> menu = std::make_unique<QMenu>();
  std::unique_ptr<QSystemTrayIcon> icon;
  std::shared_ptr<MenuNode> model;
  MenuActivation activate;
  bool has_icon = false;
  bool wanted_visible = true;
  bool menu_on_left_click = true;
  bool redraw_queued = false;

  void draw_menu() {
    const MenuNode empty(MenuKind::kMenu);
    fill_qt_menu(*menu, model ? *model : empty, activate);
  }
  // Qt complains on standard error when an icon without an image is shown, so
  // it is shown only once it has one.
  void update_visibility() { icon->setVisible(wanted_visible && has_icon); }
};

class QtTray final : public NativeTray {
 public:
  explicit QtTray(std::shared_ptr<TrayState> state) : state_(std::move(state)) {}

  OpResult<> set_icon(const std::optional<Icon>& icon) override {
    if (!icon) {
      state_->has_icon = false;
      state_->icon->setIcon(QIcon());
      state_->update_visibility();
      return {};
    }
    const QImage image = image_from_icon(*icon);
    if (image.isNull()) return std::unexpected(std::string("the tray icon image has no pixels"));
    state_->icon->setIcon(QIcon(QPixmap::fromImage(image)));
    state_->has_icon = true;
    state_->update_visibility();
    return {};
  }

  OpResult<> set_menu(std::shared_ptr<MenuNode> menu, MenuActivation activate) override {
    state_->model = std::move(menu);
    state_->activate = std::move(activate);
    state_->draw_menu();
    return {};
  }

  // The change may come from a click inside the menu shown now: redraw once
  // the event loop is back rather than deleting actions under their own signal.
  void menu_changed() override {
    if (state_->redraw_queued) return;
    state_->redraw_queued = true;
    QTimer::singleShot(0, state_->menu.get(), [weak = std::weak_ptr<TrayState>(state_)] {
      if (auto state = weak.lock()) {
        state->redraw_queued = false;
        state->draw_menu();
      }
    });
  }

  OpResult<> set_tooltip(const std::optional<std::string>& tooltip) override {
    state_->icon->setToolTip(tooltip ? QString::fromStdString(*tooltip) : QString());
    return {};
  }

  OpResult<> set_title(const std::optional<std::string>& title) override {
    if (title && !title->empty()) return std::unexpected(std::string(kQtTrayNoTitle));
    return {};
  }

  OpResult<> set_visible(bool visible) override {
    state_->wanted_visible = visible;
    state_->update_visibility();
    return {};
  }

  // Hosts receive the icon's pixels, so there are no files for the folder to
  // hold; the path is still checked and made, so a bad one is reported alike.
  OpResult<> set_temp_dir_path(const std::optional<std::string>& path) override {
    if (!path) return {};
    const QString folder = QString::fromStdString(*path);
    if (!QDir::isAbsolutePath(folder)) {
      return std::unexpected("the tray icon folder \"" + *path + "\" must be an absolute path");
    }
    if (!QDir().mkpath(folder)) return std::unexpected("cannot make the tray icon folder \"" + *path + "\"");
    return {};
  }

  OpResult<> set_show_menu_on_left_click(bool on_left) override {
    state_->menu_on_left_click = on_left;
    return {};
  }

 private:
  std::shared_ptr<TrayState> state_;
};

}  // namespace

OpResult<std::unique_ptr<NativeTray>> QtTrayToolkit::create(const std::string&) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return std::unexpected(std::string("tray icons need the Qt application to be running"));
  }
  auto state = std::make_shared<TrayState>();
  state->icon = std::make_unique<QSystemTrayIcon>();
  state->icon->setContextMenu(state->menu.get());
  state->draw_menu();
  // The right button opens the context menu by itself; the left one does when asked to.
  QObject::connect(state->icon.get(), &QSystemTrayIcon::activated, state->menu.get(),
                   [weak = std::weak_ptr<TrayState>(state)](QSystemTrayIcon::ActivationReason reason) {
                     auto held = weak.lock();
                     if (!held || reason != QSystemTrayIcon::Trigger || !held->menu_on_left_click) return;
                     held->menu->popup(QCursor::pos());
                   });
  return std::unique_ptr<NativeTray>(std::make_unique<QtTray>(std::move(state)));
}

}  // namespace fw::qt_desktop
