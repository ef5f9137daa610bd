#pragma once
// Menus on Qt: context menus over the framework's Qt windows, the editing
// commands of their web views, full screen and the about box. Nothing here
// runs a nested event loop: menus and the about box are shown and left to
// the program's own loop.

#include "framework/plugins/menu_toolkit.hpp"

namespace fw::qt_desktop {

class QtMenuToolkit final : public MenuToolkit {
 public:
  OpResult<> popup(const std::shared_ptr<MenuNode>& menu, NativeWindow& window,
                   std::optional<PopupPosition> at, MenuActivation activate) override;
  OpResult<> edit(NativeWindow& window, EditCommand command) override;
  OpResult<> toggle_fullscreen(NativeWindow& window) override;
  OpResult<> show_about(const AboutInfo& about) override;
};

}  // namespace fw::qt_desktop
