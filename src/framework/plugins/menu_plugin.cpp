/*
 * Serves the page's "menu" commands on a tree of MenuNode resources shared through a MenuHub. Each
 * command resolves its target from a [rid, kind] pair through target, checks the node's kind, then
 * reads or changes the node and calls changed so the hub learns that the model moved. New trees
 * are built from JSON options by build and item_argument, which recurse into child items, and only
 * a fully built tree is registered, giving each new node its rid and id. Menu bars and macOS menu
 * roles are refused, and popup hands a container to the hub's toolkit.
 */
#include "framework/plugins/menu_plugin.hpp"

#include "framework/plugins/command_plugin.hpp"
#include "framework/plugins/icon_argument.hpp"

namespace fw {
namespace {

using NodePtr = std::shared_ptr<MenuNode>;

// The largest uint32 value, so an integer read within 0..kMaxRid casts to std::uint32_t without
// loss.
constexpr auto kMaxRid = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());

// This is the [rid, kind name] pair that the page receives, and that item_argument and remove
// accept back to name an existing node.
OrderedJson item_pair(const MenuNode& node) {
  return OrderedJson::array({node.rid, kind_name(node.kind)});
}

// Gives every new node of the tree its resource id and, when the page gave
// none, an id of its own. Done only once the whole tree was built.
void register_tree(ResourceTable& resources, const NodePtr& node) {
  // A rid of 0 marks a node not yet in the table. Nodes inserted by reference keep their rid and
  // id, but the walk still descends into every child. For example, a new node given rid 7 and no
  // id gets "menu-item-7".
  if (node->rid == 0) {
    node->rid = resources.add(node);
    if (node->id.empty()) node->id = "menu-item-" + std::to_string(node->rid);
  }
  for (const auto& item : node->items) register_tree(resources, item);
}

class MenuPlugin final : public CommandPlugin {
 public:
  // Each command name is bound to a lambda capturing this; commands that need no App ignore it.
  explicit MenuPlugin(std::shared_ptr<MenuHub> hub) : CommandPlugin("menu"), hub_(std::move(hub)) {
    add("new", [this](App& app, const PluginArgs& args) { return make(app, args); });
    add("create_default", [this](App& app, const PluginArgs&) { return create_default(app); });
    add("append", [this](App&, const PluginArgs& args) { return insert_items(args, Where::kEnd); });
    add("prepend", [this](App&, const PluginArgs& args) { return insert_items(args, Where::kStart); });
    add("insert", [this](App&, const PluginArgs& args) { return insert_items(args, Where::kPosition); });
    add("remove", [this](App&, const PluginArgs& args) { return remove(args); });
    add("remove_at", [this](App&, const PluginArgs& args) { return remove_at(args); });
    // Lists the direct children only, each as an item pair, in menu order.
    add("items", [this](App&, const PluginArgs& args) -> CommandResult {
      auto menu = container(args);
      if (!menu) return std::unexpected(menu.error());
      OrderedJson out = OrderedJson::array();
      for (const auto& item : (**menu).items) out.push_back(item_pair(*item));
      return out;
    });
    add("get", [this](App&, const PluginArgs& args) -> CommandResult {
      auto menu = container(args);
      if (!menu) return std::unexpected(menu.error());
      auto id = args.string("id");
      if (!id) return std::unexpected(id.error());
      // Answers null, not an error, when no item below the menu has the id.
      NodePtr found = (**menu).find(*id);
      return found ? item_pair(*found) : OrderedJson(nullptr);
    });
    add("popup", [this](App& app, const PluginArgs& args) { return popup(app, args); });
    // These four commands first validate the target as a Menu or Submenu, so a bad rid or kind
    // reports its own error; otherwise they always refuse with the fixed message.
    add("set_as_app_menu", [this](App&, const PluginArgs& args) { return refuse_for(args, kNoMenuBar); });
    add("set_as_window_menu", [this](App&, const PluginArgs& args) { return refuse_for(args, kNoMenuBar); });
    add("set_as_help_menu_for_nsapp",
        [this](App&, const PluginArgs& args) { return refuse_for(args, kMacOnlyMenu); });
    add("set_as_windows_menu_for_nsapp",
        [this](App&, const PluginArgs& args) { return refuse_for(args, kMacOnlyMenu); });
    add("text", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = labelled(args);
      if (!item) return std::unexpected(item.error());
      return OrderedJson((**item).text);
    });
    add("set_text", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = labelled(args);
      if (!item) return std::unexpected(item.error());
      auto text = args.string("text");
      if (!text) return std::unexpected(text.error());
      (**item).text = *text;
      return changed();
    });
    add("is_enabled", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = labelled(args);
      if (!item) return std::unexpected(item.error());
      return OrderedJson((**item).enabled);
    });
    add("set_enabled", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = labelled(args);
      if (!item) return std::unexpected(item.error());
      auto enabled = args.boolean("enabled");
      if (!enabled) return std::unexpected(enabled.error());
      (**item).enabled = *enabled;
      return changed();
    });
    // When no accelerator string is given, any existing accelerator is cleared. A string that
    // fails to parse returns before the assignment, so the item keeps its old accelerator.
    add("set_accelerator", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = of_kinds(args, {MenuKind::kMenuItem, MenuKind::kCheck, MenuKind::kIcon});
      if (!item) return std::unexpected(item.error());
      auto text = args.optional_string("accelerator");
      if (!text) return std::unexpected(text.error());
      std::optional<Accelerator> accelerator;
      if (*text) {
        auto parsed = parse_accelerator(**text);
        if (!parsed) return std::unexpected(parsed.error());
        accelerator = *parsed;
      }
      (**item).accelerator = accelerator;
      return changed();
    });
    add("is_checked", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = of_kinds(args, {MenuKind::kCheck});
      if (!item) return std::unexpected(item.error());
      return OrderedJson((**item).checked);
    });
    add("set_checked", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = of_kinds(args, {MenuKind::kCheck});
      if (!item) return std::unexpected(item.error());
      auto checked = args.boolean("checked");
      if (!checked) return std::unexpected(checked.error());
      (**item).checked = *checked;
      return changed();
    });
    add("set_icon", [this](App&, const PluginArgs& args) -> CommandResult {
      auto item = of_kinds(args, {MenuKind::kIcon});
      if (!item) return std::unexpected(item.error());
      // The icon argument is resolved against the hub's resources and decoder; on failure the old
      // icon stays.
      auto icon = icon_argument(args.value("icon"), hub_->resources(), hub_->decoder());
      if (!icon) return std::unexpected(icon.error());
      (**item).icon = std::move(*icon);
      return changed();
    });
  }

  // Attaches the hub to the app. insert_items refuses to work while the hub reports no app.
  OpResult<> initialize(App& app) override {
    hub_->attach(app);
    return {};
  }

 private:
  enum class Where { kStart, kEnd, kPosition };

  // Every mutating command except remove_at ends here, notifying the hub once and answering null.
  CommandResult changed() {
    hub_->changed();
    return OrderedJson(nullptr);
  }

  // The node named by the call's `rid`, which must be of the call's `kind`.
  OpResult<NodePtr> target(const PluginArgs& args) const {
    // The range 0..kMaxRid makes the later cast to uint32 lossless.
    auto rid = args.integer("rid", 0, kMaxRid);
    if (!rid) return std::unexpected(rid.error());
    auto kind = args.string("kind");
    if (!kind) return std::unexpected(kind.error());
    auto node = hub_->resources().get<MenuNode>(static_cast<std::uint32_t>(*rid));
    if (!node) return std::unexpected(node.error());
    // The page's kind must match the stored kind, so a wrong pair fails. For example, rid 5
    // holding a Check but sent as "MenuItem" gives "resource id 5 is a Check, not a MenuItem".
    if (*kind != kind_name((**node).kind)) {
      return std::unexpected("resource id " + std::to_string(*rid) + " is a " + kind_name((**node).kind) +
                             ", not a " + *kind);
    }
    return node;
  }

  OpResult<NodePtr> of_kinds(const PluginArgs& args, std::initializer_list<MenuKind> kinds) const {
    auto node = target(args);
    if (!node) return node;
    for (MenuKind kind : kinds) {
      if ((**node).kind == kind) return node;
    }
    // The error names the node's kind and the call's command, telling the page which command that
    // kind lacks.
    return std::unexpected(std::string("a ") + kind_name((**node).kind) + " has no " + args.command());
  }

  OpResult<NodePtr> container(const PluginArgs& args) const {
    return of_kinds(args, {MenuKind::kMenu, MenuKind::kSubmenu});
  }

  // Every item with a label: all but the menu itself and separators.
  OpResult<NodePtr> labelled(const PluginArgs& args) const {
    auto node = target(args);
    if (!node) return node;
    const MenuNode& item = **node;
    // Submenus, plain items, check items, icon items and non-separator predefined items all pass
    // this test.
    if (item.kind == MenuKind::kMenu ||
        (item.kind == MenuKind::kPredefined && item.predefined == PredefinedItem::kSeparator)) {
      return std::unexpected(std::string("a ") + kind_name(item.kind) + " has no text");
    }
    return node;
  }

  CommandResult refuse_for(const PluginArgs& args, const char* text) const {
    if (auto menu = container(args); !menu) return std::unexpected(menu.error());
    return std::unexpected(std::string(text));
  }

  OpResult<NodePtr> build(MenuKind kind, const Json& options, const App& app) const {
    // Null options count as an empty object, so every field takes its default; any other
    // non-object is rejected.
    if (!options.is_null() && !options.is_object())
      return std::unexpected(std::string("menu options must be an object"));
    const Json& given = options.is_object() ? options : Json::object();
    // A fresh PluginArgs over the options reuses the typed readers for both top-level and nested
    // items.
    const PluginArgs read("new", given);
    auto node = std::make_shared<MenuNode>(kind);

    // Fields common to all kinds are read first. The text must be set before read_predefined runs,
    // because it fills in a default label only when the page gave none.
    auto id = read.optional_string("id");
    if (!id) return std::unexpected(id.error());
    node->id = id->value_or("");
    auto text = read.optional_string("text");
    if (!text) return std::unexpected(text.error());
    node->text = text->value_or("");
    auto enabled = read.optional_boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    node->enabled = enabled->value_or(true);
    if (auto accelerator = read.optional_string("accelerator"); !accelerator) {
      return std::unexpected(accelerator.error());
    } else if (*accelerator) {
      auto parsed = parse_accelerator(**accelerator);
      if (!parsed) return std::unexpected(parsed.error());
      node->accelerator = *parsed;
    }

    switch (kind) {
      case MenuKind::kCheck: {
        auto checked = read.optional_boolean("checked");
        if (!checked) return std::unexpected(checked.error());
        node->checked = checked->value_or(false);
        break;
      }
      case MenuKind::kIcon: {
        auto icon = icon_argument(read.value("icon"), hub_->resources(), hub_->decoder());
        if (!icon) return std::unexpected(icon.error());
        node->icon = std::move(*icon);
        break;
      }
      case MenuKind::kPredefined:
        if (auto done = read_predefined(*node, read.value("item"), app); !done)
          return std::unexpected(done.error());
        break;
      case MenuKind::kMenu:
      case MenuKind::kSubmenu:
        // Children are built recursively through item_argument. The first failing child aborts the
        // whole build, and since registration happens only afterwards, nothing enters the resource
        // table.
        if (const Json* items = read.value("items")) {
          if (!items->is_array()) return std::unexpected(std::string("menu items must be a list"));
          for (const Json& item : *items) {
            auto child = item_argument(item, app);
            if (!child) return child;
            node->items.push_back(std::move(*child));
          }
        }
        break;
      case MenuKind::kMenuItem:
        break;
    }
    return node;
  }

  OpResult<void> read_predefined(MenuNode& node, const Json* item, const App& app) const {
    // The accepted shapes are a name such as "Copy", or an object with one key such as {"About":
    // {...}} whose value is metadata.
    if (item == nullptr) return std::unexpected(std::string("a predefined menu item needs its \"item\""));
    std::string name;
    const Json* metadata = nullptr;
    if (item->is_string()) {
      name = item->get<std::string>();
    } else if (item->is_object() && item->size() == 1) {
      name = item->begin().key();
      metadata = &item->begin().value();
    } else {
      return std::unexpected(std::string("a predefined menu item is a name or an object of one name"));
    }
    auto which = predefined_item(name);
    if (!which) return std::unexpected(which.error());
    node.predefined = *which;
    if (node.text.empty()) node.text = predefined_text(*which, app.package_info().product_name);
    // Metadata is used only for About. Fields that are absent or not strings stay unset, and name
    // and version become empty. For example, authors ["a", 3] keeps only "a".
    if (*which == PredefinedItem::kAbout && metadata != nullptr && metadata->is_object()) {
      AboutInfo about;
      auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto found = metadata->find(key);
        if (found == metadata->end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
      };
      about.name = text_of("name").value_or("");
      about.version = text_of("version").value_or("");
      about.copyright = text_of("copyright");
      about.comments = text_of("comments");
      about.website = text_of("website");
      if (auto authors = metadata->find("authors"); authors != metadata->end() && authors->is_array()) {
        for (const Json& author : *authors) {
          if (author.is_string()) about.authors.push_back(author.get<std::string>());
        }
      }
      node.about = std::move(about);
    }
    return {};
  }

  // An item given as [rid, kind] of an existing one, or as the options of a new one.
  OpResult<NodePtr> item_argument(const Json& item, const App& app) const {
    // The array form names an existing node by [rid, kind] through target. A Menu is refused as a
    // child, so only Submenus nest.
    if (item.is_array()) {
      if (item.size() != 2 || !item[0].is_number_integer() || !item[1].is_string()) {
        return std::unexpected(std::string("a menu item is given as [rid, kind] or by its options"));
      }
      const Json pair = {{"rid", item[0]}, {"kind", item[1]}};
      auto node = target(PluginArgs("item", pair));
      if (!node) return node;
      if ((**node).kind == MenuKind::kMenu)
        return std::unexpected(std::string("a Menu cannot be an item of a menu"));
      return node;
    }
    if (!item.is_object())
      return std::unexpected(std::string("a menu item is given as [rid, kind] or by its options"));
    // In the options form, the kind follows the first key found in the order items, item, checked,
    // icon, falling back to a plain MenuItem. So {"checked": true, "icon": ...} becomes a Check.
    MenuKind kind = MenuKind::kMenuItem;
    if (item.contains("items")) {
      kind = MenuKind::kSubmenu;
    } else if (item.contains("item")) {
      kind = MenuKind::kPredefined;
    } else if (item.contains("checked")) {
      kind = MenuKind::kCheck;
    } else if (item.contains("icon")) {
      kind = MenuKind::kIcon;
    }
    return build(kind, item, app);
  }

  // Answers the [rid, id] of the new root. The kind string must be one of the names in the model's
  // kind table.
  CommandResult make(App& app, const PluginArgs& args) {
    auto kind_text = args.string("kind");
    if (!kind_text) return std::unexpected(kind_text.error());
    auto kind = menu_kind(*kind_text);
    if (!kind) return std::unexpected("unknown menu item kind \"" + *kind_text + "\"");
    const Json* options = args.value("options");
    auto node = build(*kind, options != nullptr ? *options : Json(nullptr), app);
    if (!node) return std::unexpected(node.error());
    register_tree(hub_->resources(), *node);
    return OrderedJson::array({(**node).rid, (**node).id});
  }

  // The menu of built-in items that this desktop can carry out.
  CommandResult create_default(App& app) {
    // Builds five submenus, File, Edit, View, Window and Help, holding predefined items only,
    // through the same path as "new". The About label picks up the product name.
    const Json options = {{"items",
                           {{{"text", "File"}, {"items", {{{"item", "CloseWindow"}}, {{"item", "Quit"}}}}},
                            {{"text", "Edit"},
                             {"items",
                              {{{"item", "Undo"}},
                               {{"item", "Redo"}},
                               {{"item", "Separator"}},
                               {{"item", "Cut"}},
                               {{"item", "Copy"}},
                               {{"item", "Paste"}},
                               {{"item", "SelectAll"}}}}},
                            {{"text", "View"}, {"items", {{{"item", "Fullscreen"}}}}},
                            {{"text", "Window"}, {"items", {{{"item", "Minimize"}}, {{"item", "Maximize"}}}}},
                            {{"text", "Help"}, {"items", {{{"item", "About"}}}}}}}};
    auto node = build(MenuKind::kMenu, options, app);
    if (!node) return std::unexpected(node.error());
    register_tree(hub_->resources(), *node);
    return OrderedJson::array({(**node).rid, (**node).id});
  }

  CommandResult insert_items(const PluginArgs& args, Where where) {
    auto menu = container(args);
    if (!menu) return std::unexpected(menu.error());
    auto& items = (**menu).items;
    // Start inserts at 0 and end at the current size. An explicit position may be anything from 0
    // to the size inclusive, so position == size appends.
    std::size_t at = where == Where::kStart ? 0 : items.size();
    if (where == Where::kPosition) {
      auto position = args.integer("position", 0, static_cast<std::int64_t>(items.size()));
      if (!position) return std::unexpected(position.error());
      at = static_cast<std::size_t>(*position);
    }
    const Json* given = args.value("items");
    if (given == nullptr) return std::unexpected(args.missing("items"));
    if (!given->is_array()) return std::unexpected(args.invalid("items", "a sequence of menu items"));
    App* app = hub_->app();
    if (app == nullptr) return std::unexpected(std::string("the menu plugin is not initialised"));
    std::vector<NodePtr> added;
    // All items are built and checked before anything is registered or inserted, so a failure
    // midway leaves both the menu and the table unchanged.
    for (const Json& item : *given) {
      auto node = item_argument(item, *app);
      if (!node) return std::unexpected(node.error());
      // An existing submenu given by reference that is, or holds, this menu would turn the tree
      // into a cycle; inserting submenu S into S itself fails here.
      if ((**node).contains(**menu)) return std::unexpected(std::string("a submenu cannot contain itself"));
      added.push_back(std::move(*node));
    }
    for (const auto& node : added) register_tree(hub_->resources(), node);
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    return changed();
  }

  CommandResult remove(const PluginArgs& args) {
    auto menu = container(args);
    if (!menu) return std::unexpected(menu.error());
    const Json* item = args.value("item");
    if (item == nullptr) return std::unexpected(args.missing("item"));
    if (!item->is_array() || item->size() != 2) return std::unexpected(args.invalid("item", "[rid, kind]"));
    // The pair is checked by target, so a wrong kind for the rid fails before the search.
    auto node = target(PluginArgs("remove", Json{{"rid", (*item)[0]}, {"kind", (*item)[1]}}));
    if (!node) return std::unexpected(node.error());
    auto& items = (**menu).items;
    // Items are compared by pointer identity and only the first occurrence is erased. The node
    // stays in the resource table, so it can be inserted again by its pair.
    auto found = std::ranges::find(items, *node);
    if (found == items.end()) return std::unexpected(std::string("the item is not in this menu"));
    items.erase(found);
    return changed();
  }

  CommandResult remove_at(const PluginArgs& args) {
    auto menu = container(args);
    if (!menu) return std::unexpected(menu.error());
    auto position = args.integer("position", 0, kMaxRid);
    if (!position) return std::unexpected(position.error());
    auto& items = (**menu).items;
    // A position past the end answers null without changing the menu or notifying the hub.
    if (static_cast<std::size_t>(*position) >= items.size()) return OrderedJson(nullptr);
    NodePtr removed = items[static_cast<std::size_t>(*position)];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(*position));
    hub_->changed();
    // Answers the removed item's pair, so the page can still refer to it.
    return item_pair(*removed);
  }

  CommandResult popup(App& app, const PluginArgs& args) {
    auto menu = container(args);
    if (!menu) return std::unexpected(menu.error());
    auto label = args.string("window");
    if (!label) return std::unexpected(label.error());
    std::optional<PopupPosition> at;
    // Without "at" the position stays empty, which the toolkit treats as the pointer position.
    if (const Json* given = args.value("at")) {
      const Json* point = given;
      // {type, x, y} as the page's position classes write it, or {Logical: {x, y}}.
      std::string type = "Logical";
      if (auto found = given->find("type"); found != given->end() && found->is_string())
        type = found->get<std::string>();
      // The wrapped form overrides any "type" key: {"Physical": {"x": 10, "y": 20}} reads x and y
      // from the inner object, with type Physical.
      if (given->size() == 1 && (given->contains("Logical") || given->contains("Physical"))) {
        type = given->begin().key();
        point = &given->begin().value();
      }
      if (!point->is_object() || !point->contains("x") || !point->contains("y") ||
          !(*point)["x"].is_number() || !(*point)["y"].is_number() ||
          (type != "Logical" && type != "Physical")) {
        return std::unexpected(args.invalid("at", "a position {type, x, y}"));
      }
      // {"type": "Physical", "x": 10, "y": 20} becomes x 10 and y 20 with logical set to false; a
      // missing type means Logical.
      at = PopupPosition{(*point)["x"].get<double>(), (*point)["y"].get<double>(), type == "Logical"};
    }
    // The window is looked up before the toolkit is checked, so an unknown label is reported
    // first. The activation callback comes from the hub for this window's label.
    auto window = app.native_window(*label);
    if (!window) return std::unexpected("window \"" + *label + "\" not found");
    if (hub_->toolkit() == nullptr) return std::unexpected(std::string(kNoMenuToolkit));
    return null_answer(hub_->toolkit()->popup(*menu, *window, at, hub_->activation(*label)));
  }

  std::shared_ptr<MenuHub> hub_;
};

}  // namespace

// Hands the shared hub to a new plugin; the concrete class stays local to this file.
std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<MenuHub> hub) {
  return std::make_unique<MenuPlugin>(std::move(hub));
}

}  // namespace fw
