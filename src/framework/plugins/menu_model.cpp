/*
 * Maps the page's kind names and built-in item names to the MenuKind and PredefinedItem enums
 * through fixed tables, gives each built-in item its default label, and walks the MenuNode tree.
 * Lookups scan the tables in order. Names that belong to the macOS application menu get their own
 * error instead of the generic unknown-name one. The tree walks recurse depth-first through each
 * node's items.
 */
#include "framework/plugins/menu_model.hpp"

#include <array>
#include <utility>

namespace fw {
namespace {

// Read in both directions: menu_kind maps a page's name to a kind and kind_name maps it back, so
// these names are the ones that errors and item pairs report.
constexpr std::array<std::pair<const char*, MenuKind>, 6> kKinds{{
    {"Menu", MenuKind::kMenu},
    {"Submenu", MenuKind::kSubmenu},
    {"MenuItem", MenuKind::kMenuItem},
    {"Check", MenuKind::kCheck},
    {"Icon", MenuKind::kIcon},
    {"Predefined", MenuKind::kPredefined},
}};

struct PredefinedName {
  const char* name;
  PredefinedItem item;
  const char* text;
};
// Each row pairs the page's name with the item and its default label. The Separator has an empty
// label, and predefined_text replaces the About label when a product name is known.
constexpr std::array<PredefinedName, 14> kPredefined{{
    {"Separator", PredefinedItem::kSeparator, ""},
    {"Copy", PredefinedItem::kCopy, "Copy"},
    {"Cut", PredefinedItem::kCut, "Cut"},
    {"Paste", PredefinedItem::kPaste, "Paste"},
    {"SelectAll", PredefinedItem::kSelectAll, "Select All"},
    {"Undo", PredefinedItem::kUndo, "Undo"},
    {"Redo", PredefinedItem::kRedo, "Redo"},
    {"Minimize", PredefinedItem::kMinimize, "Minimize"},
    {"Maximize", PredefinedItem::kMaximize, "Maximize"},
    {"Fullscreen", PredefinedItem::kFullscreen, "Toggle Full Screen"},
    {"Hide", PredefinedItem::kHide, "Hide"},
    {"CloseWindow", PredefinedItem::kCloseWindow, "Close Window"},
    {"Quit", PredefinedItem::kQuit, "Quit"},
    {"About", PredefinedItem::kAbout, "About"},
}};

// Items of the macOS application menu, which has no counterpart here.
constexpr std::array<const char*, 4> kMacOnly{"Services", "HideOthers", "ShowAll", "BringAllToFront"};

}  // namespace

std::optional<MenuKind> menu_kind(std::string_view name) {
  for (const auto& [text, kind] : kKinds) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

// An enum value missing from the table yields the empty string.
const char* kind_name(MenuKind kind) {
  for (const auto& [text, value] : kKinds) {
    if (value == kind) return text;
  }
  return "";
}

// There are three outcomes: a known name gives its item, a macOS-only name such as "Services"
// gives an error pointing at the macOS menu, and anything else is an unknown name.
OpResult<PredefinedItem> predefined_item(std::string_view name) {
  for (const auto& entry : kPredefined) {
    if (name == entry.name) return entry.item;
  }
  for (const char* mac : kMacOnly) {
    if (name == mac) {
      return std::unexpected(
          "The menu item \"" + std::string(name) +
          "\" is not available on this desktop: it belongs to the macOS application menu.");
    }
  }
  return std::unexpected("unknown predefined menu item \"" + std::string(name) + "\"");
}

std::string predefined_text(PredefinedItem item, std::string_view product_name) {
  for (const auto& entry : kPredefined) {
    if (entry.item != item) continue;
    // With the product name "Notes" the About item reads "About Notes"; with an empty name it
    // keeps the plain "About".
    if (item == PredefinedItem::kAbout && !product_name.empty()) return "About " + std::string(product_name);
    return entry.text;
  }
  return {};
}

// Compares addresses rather than ids, so the check follows node identity through every descendant.
bool MenuNode::contains(const MenuNode& other) const {
  if (this == &other) return true;
  for (const auto& item : items) {
    if (item->contains(other)) return true;
  }
  return false;
}

// Searches depth-first in item order, testing each child before its own subtree, so a match deep
// inside the first child wins over a later sibling with the same id; the node itself is never
// compared.
std::shared_ptr<MenuNode> MenuNode::find(std::string_view item_id) const {
  for (const auto& item : items) {
    if (item->id == item_id) return item;
    if (auto below = item->find(item_id)) return below;
  }
  return nullptr;
}

}  // namespace fw
