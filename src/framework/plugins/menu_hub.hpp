#pragma once
// What the menu and tray plugins share: the resource table their items live
// in, the toolkit that draws them, and the handling of a click on an item.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/plugins/image_decoder.hpp"
#include "framework/plugins/menu_toolkit.hpp"
#include "framework/plugins/resource_table.hpp"

namespace fw {

// Clicks on the page's own items reach the pages as this event, payload {id}.
inline constexpr const char* kMenuActionEvent = "menu://action";

class MenuHub {
 public:
  MenuHub(std::shared_ptr<ResourceTable> resources, std::shared_ptr<ImageDecoder> decoder,
          std::shared_ptr<MenuToolkit> toolkit)
      : resources_(std::move(resources)), decoder_(std::move(decoder)), toolkit_(std::move(toolkit)) {}

  void attach(App& app) { app_ = &app; }
  App* app() const { return app_; }
  ResourceTable& resources() const { return *resources_; }
  ImageDecoder* decoder() const { return decoder_.get(); }
  MenuToolkit* toolkit() const { return toolkit_.get(); }

  // The click handler of a menu shown over `window_label`, or of a tray menu
  // (none: the built-in window items then act on the focused window).
  MenuActivation activation(std::optional<std::string> window_label);
  // Carries out a click on `item`.
  void activate(const std::shared_ptr<MenuNode>& item, const std::optional<std::string>& window_label);

  // Native menus drawn from the model listen here to redraw after a change.
  void subscribe(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  void changed();

 private:
  std::shared_ptr<NativeWindow> target_window(const std::optional<std::string>& window_label) const;
  void run_predefined(const MenuNode& item, const std::optional<std::string>& window_label);

  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<ImageDecoder> decoder_;
  std::shared_ptr<MenuToolkit> toolkit_;
  App* app_ = nullptr;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace fw
