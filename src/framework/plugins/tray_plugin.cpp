/*
 * Lets pages create and drive tray icons. make validates the options, asks the toolkit for a
 * native tray, applies the options and only then records the entry twice: in the shared resource
 * table, whose id goes back to the page, and in trays_, keyed by the icon's text id. Per-icon
 * commands go through on_tray, which finds the entry by resource id and refuses one whose native
 * tray is gone. remove_by_id strips the native tray and menu from the shared entry and forgets the
 * id, while the page's resource handle may still exist. A subscription to the menu hub tells each
 * icon that shows a menu to redraw when menus change.
 */
#include "framework/plugins/tray_plugin.hpp"

#include <map>

#include "framework/plugins/command_plugin.hpp"
#include "framework/plugins/icon_argument.hpp"

namespace fw {
namespace {

// The largest std::uint32_t, widened so it can bound the resource id reads and the casts back stay
// lossless.
constexpr auto kMaxRid = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());

// One tray icon. The plugin keeps it by id until the page removes it; closing
// the page's resource handle only drops that handle.
class TrayEntry final : public Resource {
 public:
  // The key in trays_, chosen by the page or generated in make.
  std::string id;
  // The handle in the resource table. It is only set once every option has applied.
  std::uint32_t rid = 0;
  std::unique_ptr<NativeTray> native;  // null once removed
  // Kept so the hub subscription knows which icons show a menu.
  std::shared_ptr<MenuNode> menu;
};

class TrayPlugin final : public CommandPlugin {
 public:
  TrayPlugin(std::shared_ptr<MenuHub> hub, std::shared_ptr<TrayToolkit> toolkit)
      : CommandPlugin("tray"), hub_(std::move(hub)), toolkit_(std::move(toolkit)) {
    // The callback captures this and walks trays_ each time the hub reports a change.
    hub_->subscribe([this] {
      for (const auto& [id, entry] : trays_) {
        if (entry->menu && entry->native) entry->native->menu_changed();
      }
    });
    add("new", [this](App&, const PluginArgs& args) { return make(args); });
    add("get_by_id", [this](App&, const PluginArgs& args) -> CommandResult {
      auto id = args.string("id");
      if (!id) return std::unexpected(id.error());
      auto found = trays_.find(*id);
      // An unknown id is not an error here: the answer is null instead of a resource id.
      return found == trays_.end() ? OrderedJson(nullptr) : OrderedJson(found->second->rid);
    });
    add("remove_by_id", [this](App&, const PluginArgs& args) -> CommandResult {
      auto id = args.string("id");
      if (!id) return std::unexpected(id.error());
      auto found = trays_.find(*id);
      if (found == trays_.end()) return std::unexpected("no tray icon has the id \"" + *id + "\"");
      // Clearing native and menu on the shared entry means a page still holding its rid gets "was
      // removed" from on_tray. The entry object itself lives on in the resource table until
      // closed.
      found->second->native.reset();
      found->second->menu.reset();
      trays_.erase(found);
      return OrderedJson(nullptr);
    });
    add("set_icon", on_tray([this](TrayEntry& tray, const PluginArgs& args) -> OpResult<> {
          auto icon = icon_argument(args.value("icon"), hub_->resources(), hub_->decoder());
          if (!icon) return std::unexpected(icon.error());
          return tray.native->set_icon(*icon);
        }));
    add("set_menu", on_tray([this](TrayEntry& tray, const PluginArgs& args) {
          return set_menu(tray, args.value("menu"));
        }));
    add("set_tooltip", on_tray([](TrayEntry& tray, const PluginArgs& args) -> OpResult<> {
          auto tooltip = args.optional_string("tooltip");
          if (!tooltip) return std::unexpected(tooltip.error());
          return tray.native->set_tooltip(*tooltip);
        }));
    add("set_title", on_tray([](TrayEntry& tray, const PluginArgs& args) -> OpResult<> {
          auto title = args.optional_string("title");
          if (!title) return std::unexpected(title.error());
          return tray.native->set_title(*title);
        }));
    add("set_visible", on_tray([](TrayEntry& tray, const PluginArgs& args) -> OpResult<> {
          auto visible = args.boolean("visible");
          if (!visible) return std::unexpected(visible.error());
          return tray.native->set_visible(*visible);
        }));
    add("set_temp_dir_path", on_tray([](TrayEntry& tray, const PluginArgs& args) -> OpResult<> {
          auto path = args.optional_string("path");
          if (!path) return std::unexpected(path.error());
          return tray.native->set_temp_dir_path(*path);
        }));
    // true is always refused. false succeeds without calling the native tray.
    add("set_icon_as_template", on_tray([](TrayEntry&, const PluginArgs& args) -> OpResult<> {
          auto as_template = args.boolean("asTemplate");
          if (!as_template) return std::unexpected(as_template.error());
          if (*as_template) return std::unexpected(std::string(kNoIconTemplate));
          return {};  // plain icons are what this desktop shows
        }));
    add("set_show_menu_on_left_click", on_tray([](TrayEntry& tray, const PluginArgs& args) -> OpResult<> {
          auto on_left = args.boolean("onLeft");
          if (!on_left) return std::unexpected(on_left.error());
          return tray.native->set_show_menu_on_left_click(*on_left);
        }));
  }

  // The hub is attached to the app when the plugin is initialized.
  OpResult<> initialize(App& app) override {
    hub_->attach(app);
    return {};
  }

 private:
  using TrayBody = std::function<OpResult<>(TrayEntry&, const PluginArgs&)>;

  // Wraps an action on one icon: it reads "rid", fetches a TrayEntry of that kind from the table,
  // refuses removed icons, and turns the action's empty success into a null answer.
  CommandBody on_tray(TrayBody body) {
    return [this, body = std::move(body)](App&, const PluginArgs& args) -> CommandResult {
      auto rid = args.integer("rid", 0, kMaxRid);
      if (!rid) return std::unexpected(rid.error());
      auto tray = hub_->resources().get<TrayEntry>(static_cast<std::uint32_t>(*rid));
      if (!tray) return std::unexpected(tray.error());
      if (!(**tray).native) return std::unexpected("the tray icon \"" + (**tray).id + "\" was removed");
      return null_answer(body(**tray, args));
    };
  }

  // An absent or null menu passes an empty pointer to the native tray, which removes the menu.
  // Otherwise the value must be a two-element array whose first element is the resource id of a
  // container menu node. Only that first element is read.
  OpResult<> set_menu(TrayEntry& tray, const Json* given) {
    std::shared_ptr<MenuNode> menu;
    if (given != nullptr) {
      if (!given->is_array() || given->size() != 2 || !(*given)[0].is_number_integer()) {
        return std::unexpected(std::string("a tray menu is given as [rid, kind]"));
      }
      const auto rid = (*given)[0].get<std::int64_t>();
      if (rid < 0 || rid > kMaxRid)
        return std::unexpected("resource id " + (*given)[0].dump() + " is invalid");
      auto node = hub_->resources().get<MenuNode>(static_cast<std::uint32_t>(rid));
      if (!node) return std::unexpected(node.error());
      if (!(**node).is_container())
        return std::unexpected(std::string("a tray menu must be a Menu or a Submenu"));
      menu = *node;
    }
    // The native tray is updated first, and tray.menu only changes on success, so a failure leaves
    // the previous menu recorded.
    if (auto done = tray.native->set_menu(menu, hub_->activation(std::nullopt)); !done) return done;
    tray.menu = std::move(menu);
    return {};
  }

  CommandResult make(const PluginArgs& args) {
    if (!toolkit_) return std::unexpected(std::string(kNoTrayToolkit));
    const Json* given = args.value("options");
    // Absent or null options become an empty object, so every option takes its default.
    const Json options = given != nullptr ? *given : Json::object();
    if (!options.is_object()) return std::unexpected(args.invalid("options", "the tray icon's options"));
    // A second reader over the options object; its errors name the command "new".
    const PluginArgs read("new", options);

    auto id = read.optional_string("id");
    if (!id) return std::unexpected(id.error());
    auto entry = std::make_shared<TrayEntry>();
    // The counter advances only when no id is given, so the first unnamed icon is "tray-icon-1". A
    // generated id that a page already used hits the duplicate check below.
    entry->id = id->value_or("tray-icon-" + std::to_string(++generated_));
    if (trays_.contains(entry->id))
      return std::unexpected("a tray icon with the id \"" + entry->id + "\" exists already");

    auto native = toolkit_->create(entry->id);
    if (!native) return std::unexpected(native.error());
    entry->native = std::move(*native);
    // A failing option drops the new icon again; nothing of it stays.
    if (auto done = apply_options(*entry, read); !done) return std::unexpected(done.error());

    // The entry becomes reachable only from here. On any earlier return the local shared pointer
    // is the only owner, so the entry and its native tray are destroyed.
    entry->rid = hub_->resources().add(entry);
    trays_.emplace(entry->id, entry);
    return OrderedJson::array({entry->rid, entry->id});
  }

  // Options apply in a fixed order, and the first failure stops the rest: temporary directory
  // before icon, so the directory is set before the icon is applied, then menu, tooltip, title,
  // the template flag and left-click behaviour. Each absent option leaves the native default
  // untouched.
  OpResult<> apply_options(TrayEntry& entry, const PluginArgs& read) {
    auto temp_dir = read.optional_string("tempDirPath");
    if (!temp_dir) return std::unexpected(temp_dir.error());
    if (*temp_dir) {
      if (auto done = entry.native->set_temp_dir_path(*temp_dir); !done) return done;
    }
    auto icon = icon_argument(read.value("icon"), hub_->resources(), hub_->decoder());
    if (!icon) return std::unexpected(icon.error());
    if (*icon) {
      if (auto done = entry.native->set_icon(*icon); !done) return done;
    }
    if (read.value("menu") != nullptr) {
      if (auto done = set_menu(entry, read.value("menu")); !done) return done;
    }
    for (const char* key : {"tooltip", "title"}) {
      auto text = read.optional_string(key);
      if (!text) return std::unexpected(text.error());
      if (!*text) continue;
      auto done = std::string_view(key) == "tooltip" ? entry.native->set_tooltip(*text)
                                                     : entry.native->set_title(*text);
      if (!done) return done;
    }
    auto as_template = read.optional_boolean("iconAsTemplate");
    if (!as_template) return std::unexpected(as_template.error());
    // Asking for a template icon fails the whole creation.
    if (as_template->value_or(false)) return std::unexpected(std::string(kNoIconTemplate));
    auto on_left = read.optional_boolean("showMenuOnLeftClick");
    if (!on_left) return std::unexpected(on_left.error());
    if (*on_left) {
      if (auto done = entry.native->set_show_menu_on_left_click(**on_left); !done) return done;
    }
    return {};
  }

  std::shared_ptr<MenuHub> hub_;
  std::shared_ptr<TrayToolkit> toolkit_;
  std::map<std::string, std::shared_ptr<TrayEntry>> trays_;
  // Numbers the generated ids. It only ever grows.
  std::uint64_t generated_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<MenuHub> hub, std::shared_ptr<TrayToolkit> toolkit) {
  return std::make_unique<TrayPlugin>(std::move(hub), std::move(toolkit));
}

}  // namespace fw
