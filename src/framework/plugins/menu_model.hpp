#pragma once
// Menus as the pages build them: a tree of items held as resources. The model
// is the truth; the toolkit draws native menus from it whenever one is shown or
// changes. Everything here is touched on the main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"
#include "framework/plugins/accelerator.hpp"
#include "framework/plugins/resource_table.hpp"

namespace fw {

enum class MenuKind { kMenu, kSubmenu, kMenuItem, kCheck, kIcon, kPredefined };

std::optional<MenuKind> menu_kind(std::string_view name);
const char* kind_name(MenuKind kind);

// The built-in items this desktop can carry out.
enum class PredefinedItem {
  kSeparator,
  kCopy,
  kCut,
  kPaste,
  kSelectAll,
  kUndo,
  kRedo,
  kMinimize,
  kMaximize,
  kFullscreen,
  kHide,
  kCloseWindow,
  kQuit,
  kAbout,
};

// An error for the built-in items that exist only on macOS, nothing for the others.
OpResult<PredefinedItem> predefined_item(std::string_view name);
// The label a built-in item shows when the page gives none.
std::string predefined_text(PredefinedItem item, std::string_view product_name);

struct AboutInfo {
  std::string name;
  std::string version;
  std::optional<std::string> copyright;
  std::optional<std::string> comments;
  std::optional<std::string> website;
  std::vector<std::string> authors;
};

class MenuNode final : public Resource {
 public:
  explicit MenuNode(MenuKind node_kind) : kind(node_kind) {}

  const MenuKind kind;
  std::uint32_t rid = 0;  // its id in the resource table
  std::string id;         // the page's id, reported with every click
  std::string text;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  bool checked = false;      // Check
  std::optional<Icon> icon;  // Icon
  PredefinedItem predefined = PredefinedItem::kSeparator;
  std::optional<AboutInfo> about;                // About, when the page gave its details
  std::vector<std::shared_ptr<MenuNode>> items;  // Menu and Submenu

  bool is_container() const { return kind == MenuKind::kMenu || kind == MenuKind::kSubmenu; }
  // Whether `other` is this node or lies anywhere below it.
  bool contains(const MenuNode& other) const;
  // The first item below this one with the page's `item_id`.
  std::shared_ptr<MenuNode> find(std::string_view item_id) const;
};

}  // namespace fw
