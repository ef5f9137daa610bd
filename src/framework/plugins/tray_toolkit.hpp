#pragma once
// What the desktop toolkit does for tray icons. Each native tray draws its
// menu from the model and redraws it when told the model changed.

#include <memory>
#include <optional>
#include <string>

#include "framework/backend.hpp"
#include "framework/plugins/menu_toolkit.hpp"

namespace fw {

class NativeTray {
 public:
  virtual ~NativeTray() = default;
  virtual OpResult<> set_icon(const std::optional<Icon>& icon) = 0;
  // Null removes the menu.
  virtual OpResult<> set_menu(std::shared_ptr<MenuNode> menu, MenuActivation activate) = 0;
  virtual void menu_changed() = 0;
  virtual OpResult<> set_tooltip(const std::optional<std::string>& tooltip) = 0;
  virtual OpResult<> set_title(const std::optional<std::string>& title) = 0;
  virtual OpResult<> set_visible(bool visible) = 0;
  // Where the icon's image files go, for hosts that read icons from files.
  virtual OpResult<> set_temp_dir_path(const std::optional<std::string>& path) = 0;
  virtual OpResult<> set_show_menu_on_left_click(bool on_left) = 0;
};

class TrayToolkit {
 public:
  virtual ~TrayToolkit() = default;
  virtual OpResult<std::unique_ptr<NativeTray>> create(const std::string& id) = 0;
};

}  // namespace fw
