#pragma once
// What the desktop toolkit does for menus: draw a native menu from the model
// and show it, and the built-in items that need the toolkit's hands.

#include <functional>
#include <memory>
#include <optional>

#include "framework/backend.hpp"
#include "framework/plugins/menu_model.hpp"

namespace fw {

// Called on the main thread when the user picks `item` in a native menu.
using MenuActivation = std::function<void(const std::shared_ptr<MenuNode>& item)>;

struct PopupPosition {
  double x = 0;
  double y = 0;
  bool logical = true;  // in logical units (physical ones are divided by the scale factor)
};

enum class EditCommand { kCopy, kCut, kPaste, kSelectAll, kUndo, kRedo };

class MenuToolkit {
 public:
  virtual ~MenuToolkit() = default;
  // Shows `menu` over `window`, at `at` in the window's coordinates, or at the pointer.
  virtual OpResult<> popup(const std::shared_ptr<MenuNode>& menu, NativeWindow& window,
                           std::optional<PopupPosition> at, MenuActivation activate) = 0;
  // Runs an editing command in the window's page.
  virtual OpResult<> edit(NativeWindow& window, EditCommand command) = 0;
  virtual OpResult<> toggle_fullscreen(NativeWindow& window) = 0;
  virtual OpResult<> show_about(const AboutInfo& about) = 0;
};

}  // namespace fw
