#pragma once
// Menus on GTK: context menus over the framework's GTK windows, the editing
// commands of their webviews, full screen and the about dialog.

#include "framework/plugins/menu_toolkit.hpp"

namespace fw::gtk_desktop {

class GtkMenuToolkit final : public MenuToolkit {
 public:
  OpResult<> popup(const std::shared_ptr<MenuNode>& menu, NativeWindow& window,
                   std::optional<PopupPosition> at, MenuActivation activate) override;
  OpResult<> edit(NativeWindow& window, EditCommand command) override;
  OpResult<> toggle_fullscreen(NativeWindow& window) override;
  OpResult<> show_about(const AboutInfo& about) override;
};

}  // namespace fw::gtk_desktop
