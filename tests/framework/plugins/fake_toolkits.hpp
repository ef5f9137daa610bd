#pragma once
// Menu and tray toolkits that record what they are asked and let a test click.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/plugins/menu_toolkit.hpp"
#include "framework/plugins/tray_toolkit.hpp"

namespace plugins_test {

class FakeMenuToolkit final : public fw::MenuToolkit {
 public:
  // One recorded popup; the window is kept by label rather than by reference, so a test can read
  // it after the window is gone.
  struct Popup {
    std::shared_ptr<fw::MenuNode> menu;
    std::string window;
    std::optional<fw::PopupPosition> at;
    fw::MenuActivation activate;
  };

  fw::OpResult<> popup(const std::shared_ptr<fw::MenuNode>& menu, fw::NativeWindow& window,
                       std::optional<fw::PopupPosition> at, fw::MenuActivation activate) override {
    // The activation callback is kept so a test can later feed it a menu item and act as a user
    // click.
    popups.push_back(Popup{menu, window.label(), at, std::move(activate)});
    return {};
  }
  fw::OpResult<> edit(fw::NativeWindow& window, fw::EditCommand command) override {
    edits.emplace_back(window.label(), command);
    return {};
  }
  fw::OpResult<> toggle_fullscreen(fw::NativeWindow& window) override {
    fullscreen.push_back(window.label());
    return {};
  }
  fw::OpResult<> show_about(const fw::AboutInfo& info) override {
    abouts.push_back(info);
    return {};
  }

  std::vector<Popup> popups;
  std::vector<std::pair<std::string, fw::EditCommand>> edits;
  std::vector<std::string> fullscreen;
  std::vector<fw::AboutInfo> abouts;
};

struct FakeTrayState {
  std::optional<fw::Icon> icon;
  std::shared_ptr<fw::MenuNode> menu;
  fw::MenuActivation activate;
  // Counts menu_changed calls; tests compare the value before and after a menu edit instead of an
  // exact number.
  int menu_redraws = 0;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  bool visible = true;
  std::optional<std::string> temp_dir;
  // Cleared by ~Tray, which lets a test see that the plugin destroyed the native tray.
  bool alive = true;
};

class FakeTrayToolkit final : public fw::TrayToolkit {
 public:
  class Tray final : public fw::NativeTray {
   public:
    explicit Tray(std::shared_ptr<FakeTrayState> state) : state_(std::move(state)) {}
    // The state outlives the tray because the toolkit's created list also holds it.
    ~Tray() override { state_->alive = false; }
    fw::OpResult<> set_icon(const std::optional<fw::Icon>& icon) override {
      state_->icon = icon;
      return {};
    }
    fw::OpResult<> set_menu(std::shared_ptr<fw::MenuNode> menu, fw::MenuActivation activate) override {
      state_->menu = std::move(menu);
      state_->activate = std::move(activate);
      return {};
    }
    void menu_changed() override { ++state_->menu_redraws; }
    fw::OpResult<> set_tooltip(const std::optional<std::string>& tooltip) override {
      state_->tooltip = tooltip;
      return {};
    }
    fw::OpResult<> set_title(const std::optional<std::string>& title) override {
      state_->title = title;
      return {};
    }
    fw::OpResult<> set_visible(bool visible) override {
      state_->visible = visible;
      return {};
    }
    fw::OpResult<> set_temp_dir_path(const std::optional<std::string>& path) override {
      state_->temp_dir = path;
      return {};
    }
    fw::OpResult<> set_show_menu_on_left_click(bool on_left) override {
      // Only false is refused, with a fixed message that tests expect to get back word for word
      // from the plugin.
      if (!on_left) return std::unexpected(std::string("the host always opens the menu"));
      return {};
    }

   private:
    std::shared_ptr<FakeTrayState> state_;
  };

  fw::OpResult<std::unique_ptr<fw::NativeTray>> create(const std::string& id) override {
    auto state = std::make_shared<FakeTrayState>();
    // Recorded in creation order, even for a tray the plugin later discards, so a test can count
    // create calls and check the discarded tray's liveness.
    created.emplace_back(id, state);
    return std::unique_ptr<fw::NativeTray>(std::make_unique<Tray>(state));
  }

  // Pairs of the id passed to create and the state shared with the tray made for it.
  std::vector<std::pair<std::string, std::shared_ptr<FakeTrayState>>> created;
};

}  // namespace plugins_test
