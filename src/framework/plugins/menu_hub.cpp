/*
 * Carries out clicks on menu and tray items. activation binds a handler to a window label.
 * activate chooses by item kind between emitting the menu action event, running a built-in item
 * and ignoring the click, and changed tells subscribed native menus to redraw. Clicks do nothing
 * until attach has given the hub an App.
 */
#include "framework/plugins/menu_hub.hpp"

namespace fw {

MenuActivation MenuHub::activation(std::optional<std::string> window_label) {
  // The handler captures this, so the hub must outlive any menu holding the handler; the label is
  // moved into it.
  return [this, window_label = std::move(window_label)](const std::shared_ptr<MenuNode>& item) {
    activate(item, window_label);
  };
}

void MenuHub::changed() {
  for (const auto& listener : listeners_) listener();
}

std::shared_ptr<NativeWindow> MenuHub::target_window(const std::optional<std::string>& window_label) const {
  if (app_ == nullptr) return nullptr;
  if (window_label) return app_->native_window(*window_label);
  // Without a label, the first focused window in window_labels order is used; a window whose focus
  // cannot be read counts as unfocused, and no focused window gives null.
  for (const std::string& label : app_->window_labels()) {
    auto window = app_->native_window(label);
    if (!window) continue;
    if (auto focused = window->is_focused(); focused && *focused) return window;
  }
  return nullptr;
}

void MenuHub::activate(const std::shared_ptr<MenuNode>& item,
                       const std::optional<std::string>& window_label) {
  // A null item, a disabled item or a hub without an App ignores the click, so a disabled check
  // item does not toggle.
  if (!item || app_ == nullptr || !item->enabled) return;
  switch (item->kind) {
    case MenuKind::kCheck:
      // The native item has toggled itself; the model follows and redraws the others.
      item->checked = !item->checked;
      changed();
      [[fallthrough]];
    case MenuKind::kMenuItem:
    case MenuKind::kIcon:
      (void)app_->emit(kMenuActionEvent, OrderedJson{{"id", item->id}});
      return;
    case MenuKind::kPredefined:
      run_predefined(*item, window_label);
      return;
    case MenuKind::kMenu:
    case MenuKind::kSubmenu:
      return;
  }
}

// A click has no caller to answer, so a failing built-in item just does nothing.
void MenuHub::run_predefined(const MenuNode& item, const std::optional<std::string>& window_label) {
  // Separators, Quit and About need no window; About needs only the toolkit.
  if (item.predefined == PredefinedItem::kSeparator) return;
  if (item.predefined == PredefinedItem::kQuit) {
    app_->exit(0);
    return;
  }
  if (item.predefined == PredefinedItem::kAbout) {
    if (toolkit_ == nullptr) return;
    const PackageInfo& package = app_->package_info();
    // Empty about fields come from the package: an empty name takes product_name, an empty version
    // the package version.
    AboutInfo about = item.about.value_or(AboutInfo{});
    if (about.name.empty()) about.name = package.product_name;
    if (about.version.empty()) about.version = package.version.to_string();
    (void)toolkit_->show_about(about);
    return;
  }
  // Every remaining built-in item acts on a window, so without a target the click ends here.
  auto window = target_window(window_label);
  if (!window) return;
  switch (item.predefined) {
    case PredefinedItem::kMinimize:
      (void)window->minimize();
      return;
    case PredefinedItem::kMaximize:
      (void)window->toggle_maximize();
      return;
    case PredefinedItem::kHide:
      (void)window->hide();
      return;
    case PredefinedItem::kCloseWindow:
      (void)app_->request_close(window->label());
      return;
    default:
      break;
  }
  // Fullscreen and the edit commands go through the toolkit; the window commands above do not need
  // it.
  if (toolkit_ == nullptr) return;
  switch (item.predefined) {
    case PredefinedItem::kFullscreen:
      (void)toolkit_->toggle_fullscreen(*window);
      return;
    case PredefinedItem::kCopy:
      (void)toolkit_->edit(*window, EditCommand::kCopy);
      return;
    case PredefinedItem::kCut:
      (void)toolkit_->edit(*window, EditCommand::kCut);
      return;
    case PredefinedItem::kPaste:
      (void)toolkit_->edit(*window, EditCommand::kPaste);
      return;
    case PredefinedItem::kSelectAll:
      (void)toolkit_->edit(*window, EditCommand::kSelectAll);
      return;
    case PredefinedItem::kUndo:
      (void)toolkit_->edit(*window, EditCommand::kUndo);
      return;
    case PredefinedItem::kRedo:
      (void)toolkit_->edit(*window, EditCommand::kRedo);
      return;
    default:
      return;
  }
}

}  // namespace fw
