/*
 * Tests the menu and tray plugins on the fixture's headless app, with FakeMenuToolkit and
 * FakeTrayToolkit injected through the desktop services. Pages address items as [rid, kind] pairs
 * made by menu|new, and tests act as the user by calling the activation callbacks the fakes
 * recorded. The effects are read from three places: the menu action events in the headless log,
 * the headless window operations, and the fake tray state. Item state, ordering, nesting rules,
 * the default menu, tray options and removal are covered, along with the refusals for features
 * this desktop lacks and the close-request path of the built-in Close Window item.
 */
#include <gtest/gtest.h>

#include "fake_toolkits.hpp"
#include "framework/plugins/menu_hub.hpp"
#include "framework/plugins/menu_plugin.hpp"
#include "framework/plugins/tray_plugin.hpp"
#include "plugin_fixture.hpp"

namespace plugins_test {
namespace {

using fw::Json;

class MenuAndTray : public PluginFixture {
 protected:
  void SetUp() override {
    // No image decoder; the toolkit members are shared, so tests keep reading the fakes after the
    // plugins hold them.
    fw::DesktopServices services{nullptr, fw::DirectoryEnvironment{}};
    services.menus = menus;
    services.trays = trays;
    build(std::move(services));
  }

  // [rid, id] of a new item.
  Json make(const char* kind, Json options) {
    // Returns [rid, id]; the id is the one given in the options when present.
    return ok("plugin:menu|new", {{"kind", kind}, {"options", options}});
  }
  // Adds the item's rid and the call's kind to the other arguments, e.g. on(item, "MenuItem",
  // {{"text", "Fermer"}}) gives {"text": "Fermer", "rid": <rid>, "kind": "MenuItem"}.
  Json on(const Json& made, const char* kind, Json params = Json::object()) {
    params["rid"] = made[0];
    params["kind"] = kind;
    return params;
  }
  // JSON payloads of the menu action events sent to the main window, in order.
  std::vector<std::string> clicks() { return headless().log()->payloads("main", fw::kMenuActionEvent); }

  std::shared_ptr<FakeMenuToolkit> menus = std::make_shared<FakeMenuToolkit>();
  std::shared_ptr<FakeTrayToolkit> trays = std::make_shared<FakeTrayToolkit>();
};

TEST_F(MenuAndTray, ItemsKeepWhatThePageSets) {
  const Json item = make("MenuItem", {{"id", "quit"}, {"text", "Quitter"}, {"accelerator", "CmdOrCtrl+Q"}});
  EXPECT_EQ(item[1], "quit");
  EXPECT_EQ(ok("plugin:menu|text", on(item, "MenuItem")), "Quitter");
  ok("plugin:menu|set_text", on(item, "MenuItem", {{"text", "Fermer"}}));
  EXPECT_EQ(ok("plugin:menu|text", on(item, "MenuItem")), "Fermer");
  ok("plugin:menu|set_enabled", on(item, "MenuItem", {{"enabled", false}}));
  EXPECT_EQ(ok("plugin:menu|is_enabled", on(item, "MenuItem")), false);
  // A modifier the parser does not know is refused and the old accelerator stays.
  EXPECT_NE(refused("plugin:menu|set_accelerator", on(item, "MenuItem", {{"accelerator", "Hyper+Q"}}))
                .find("unknown modifier"),
            std::string::npos);

  // Giving "checked" in the options makes the item kind Check.
  const Json check = make("Check", {{"text", "Muet"}, {"checked", true}});
  EXPECT_EQ(ok("plugin:menu|is_checked", on(check, "Check")), true);
  ok("plugin:menu|set_checked", on(check, "Check", {{"checked", false}}));
  EXPECT_EQ(ok("plugin:menu|is_checked", on(check, "Check")), false);
  // The kind a call names must be the item's.
  EXPECT_NE(refused("plugin:menu|is_checked", on(item, "Check")).find("is a MenuItem, not a Check"),
            std::string::npos);
  // With the right kind named, a plain item is still refused because it has no checked state.
  EXPECT_NE(refused("plugin:menu|is_checked", on(item, "MenuItem")).find("has no is_checked"),
            std::string::npos);
}

TEST_F(MenuAndTray, MenusHoldItemsInOrder) {
  // The third entry carries "items", which makes it a Submenu; the second is a built-in separator
  // of kind Predefined.
  const Json menu =
      make("Menu", {{"items",
                     {{{"id", "show"}, {"text", "Afficher"}},
                      {{"item", "Separator"}},
                      {{"text", "Plus"}, {"items", {{{"id", "deep"}, {"text", "Profond"}}}}}}}});
  Json items = ok("plugin:menu|items", on(menu, "Menu"));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0][1], "MenuItem");
  EXPECT_EQ(items[1][1], "Predefined");
  EXPECT_EQ(items[2][1], "Submenu");
  // get looks through nested submenus, so "deep" is found one level down.
  const Json deep = ok("plugin:menu|get", on(menu, "Menu", {{"id", "deep"}}));
  EXPECT_EQ(deep[1], "MenuItem");
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", deep[0]}, {"kind", "MenuItem"}}), "Profond");
  // An id that is in no menu gives null, not an error.
  EXPECT_EQ(ok("plugin:menu|get", on(menu, "Menu", {{"id", "none"}})), Json(nullptr));

  const Json first = make("MenuItem", {{"text", "Premier"}});
  const Json last = make("MenuItem", {{"text", "Dernier"}});
  // [show, sep, Plus] becomes [first, show, sep, Plus], then [first, show, sep, Plus, last], then
  // [first, show, Milieu, sep, Plus, last] after the insert at 2.
  ok("plugin:menu|prepend", on(menu, "Menu", {{"items", {{first[0], "MenuItem"}}}}));
  ok("plugin:menu|append", on(menu, "Menu", {{"items", {{last[0], "MenuItem"}}}}));
  ok("plugin:menu|insert", on(menu, "Menu", {{"items", {{{"text", "Milieu"}}}}, {"position", 2}}));
  items = ok("plugin:menu|items", on(menu, "Menu"));
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0][0], first[0]);
  EXPECT_EQ(items[5][0], last[0]);
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", items[2][0]}, {"kind", "MenuItem"}}), "Milieu");

  // remove_at returns the removed item's [rid, kind]; a position past the end returns null.
  EXPECT_EQ(ok("plugin:menu|remove_at", on(menu, "Menu", {{"position", 0}})),
            Json::array({first[0], "MenuItem"}));
  EXPECT_EQ(ok("plugin:menu|remove_at", on(menu, "Menu", {{"position", 99}})), Json(nullptr));
  ok("plugin:menu|remove", on(menu, "Menu", {{"item", {last[0], "MenuItem"}}}));
  // Removing first and last leaves show, Milieu, sep and Plus.
  EXPECT_EQ(ok("plugin:menu|items", on(menu, "Menu")).size(), 4u);
  // An item that was already removed is refused, not ignored.
  EXPECT_NE(refused("plugin:menu|remove", on(menu, "Menu", {{"item", {last[0], "MenuItem"}}}))
                .find("not in this menu"),
            std::string::npos);
  // With four items, position 5 is past the end, and insert refuses it where remove_at returned
  // null.
  EXPECT_NE(refused("plugin:menu|insert", on(menu, "Menu", {{"items", Json::array()}, {"position", 5}}))
                .find("invalid args `position`"),
            std::string::npos);
}

TEST_F(MenuAndTray, MenusCannotContainThemselves) {
  const Json outer = make("Submenu", {{"text", "A"}});
  const Json inner = make("Submenu", {{"text", "B"}});
  // outer now holds inner, so inner taking outer would form a loop.
  ok("plugin:menu|append", on(outer, "Submenu", {{"items", {{inner[0], "Submenu"}}}}));
  EXPECT_NE(refused("plugin:menu|append", on(inner, "Submenu", {{"items", {{outer[0], "Submenu"}}}}))
                .find("itself"),
            std::string::npos);
  // A menu that contains itself directly is refused the same way.
  EXPECT_NE(refused("plugin:menu|append", on(outer, "Submenu", {{"items", {{outer[0], "Submenu"}}}}))
                .find("itself"),
            std::string::npos);
  const Json menu = make("Menu", Json::object());
  // A top-level Menu may not be placed inside another menu.
  EXPECT_NE(refused("plugin:menu|append", on(outer, "Submenu", {{"items", {{menu[0], "Menu"}}}}))
                .find("cannot be an item"),
            std::string::npos);
}

TEST_F(MenuAndTray, PopupClicksReachThePagesAndTheBuiltInItemsAct) {
  const Json menu = make("Menu", {{"items",
                                   {{{"id", "reply"}, {"text", "Répondre"}},
                                    {{"id", "off"}, {"text", "Éteint"}, {"enabled", false}},
                                    {{"id", "mute"}, {"text", "Muet"}, {"checked", false}},
                                    {{"item", "Copy"}},
                                    {{"item", "Hide"}}}}});
  // A logical position with a fractional y; it reaches the toolkit unchanged with logical set.
  ok("plugin:menu|popup",
     on(menu, "Menu", {{"at", {{"type", "Logical"}, {"x", 10}, {"y", 20.5}}}, {"window", "main"}}));
  ASSERT_EQ(menus->popups.size(), 1u);
  const auto& popup = menus->popups[0];
  EXPECT_EQ(popup.window, "main");
  ASSERT_TRUE(popup.at.has_value());
  EXPECT_DOUBLE_EQ(popup.at->y, 20.5);
  EXPECT_TRUE(popup.at->logical);

  // The toolkit is handed the model menu itself, so these items are the plugin's own nodes.
  const auto& items = popup.menu->items;
  popup.activate(items[0]);
  popup.activate(items[1]);  // disabled: nothing
  // Clicking the check item sends its id and toggles it from false to true, as checked below.
  popup.activate(items[2]);
  EXPECT_EQ(clicks(), (std::vector<std::string>{R"({"id":"reply"})", R"({"id":"mute"})"}));
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", items[2]->rid}, {"kind", "Check"}}), true);

  // The log is cleared so the next check sees only what the built-in items did.
  headless().log()->clear();
  popup.activate(items[3]);
  popup.activate(items[4]);
  // Copy becomes one edit command on the window the popup was shown over.
  ASSERT_EQ(menus->edits.size(), 1u);
  EXPECT_EQ(menus->edits[0].first, "main");
  EXPECT_EQ(menus->edits[0].second, fw::EditCommand::kCopy);
  EXPECT_EQ(operations(), std::vector<std::string>{"main:hide"});
  EXPECT_TRUE(clicks().empty());  // built-in items raise no page event
}

TEST_F(MenuAndTray, RefusesWhatThisDesktopHasNot) {
  // A known predefined item this desktop lacks is refused apart from an unknown name.
  EXPECT_NE(refused("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Services"}}}})
                .find("not available on this desktop"),
            std::string::npos);
  EXPECT_NE(refused("plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Teleport"}}}})
                .find("unknown predefined"),
            std::string::npos);
  const Json menu = make("Menu", Json::object());
  // There is no menu bar to attach to, so both the app menu and the window menu are refused with
  // the same constant.
  EXPECT_EQ(refused("plugin:menu|set_as_app_menu", on(menu, "Menu")), fw::kNoMenuBar);
  EXPECT_EQ(refused("plugin:menu|set_as_window_menu", on(menu, "Menu", {{"window", "main"}})),
            fw::kNoMenuBar);
  const Json sub = make("Submenu", {{"text", "Aide"}});
  EXPECT_EQ(refused("plugin:menu|set_as_help_menu_for_nsapp", on(sub, "Submenu")), fw::kMacOnlyMenu);
  EXPECT_EQ(refused("plugin:menu|set_as_windows_menu_for_nsapp", on(sub, "Submenu")), fw::kMacOnlyMenu);
  // Popups need an existing window; this app has no "settings" window.
  EXPECT_EQ(refused("plugin:menu|popup", on(menu, "Menu", {{"window", "settings"}})),
            "window \"settings\" not found");
}

TEST_F(MenuAndTray, DefaultMenuHoldsTheBuiltInItems) {
  const Json menu = ok("plugin:menu|create_default");
  const Json items = ok("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}});
  // The default menu holds five submenus.
  ASSERT_EQ(items.size(), 5u);
  for (const Json& item : items) EXPECT_EQ(item[1], "Submenu");
  const Json quit_menu = ok("plugin:menu|items", {{"rid", items[0][0]}, {"kind", "Submenu"}});
  // The second entry of the first submenu is the built-in Quit item, whose text is its name.
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", quit_menu[1][0]}, {"kind", "Predefined"}}), "Quit");
}

TEST_F(MenuAndTray, TrayIconsCarryTheirOptionsAndMenus) {
  const Json image = ok("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  const Json menu = make("Menu", {{"items", {{{"id", "show"}, {"text", "Afficher"}}, {{"item", "Hide"}}}}});
  // All options reach the fake tray when it is created: the image resource as pixels, the menu by
  // rid, the tooltip and the temp folder.
  const Json tray = ok("plugin:tray|new", {{"options",
                                            {{"id", "main-tray"},
                                             {"icon", image},
                                             {"menu", {menu[0], "Menu"}},
                                             {"tooltip", "Telvanor"},
                                             {"tempDirPath", "/tmp/icons"}}}});
  EXPECT_EQ(tray[1], "main-tray");
  ASSERT_EQ(trays->created.size(), 1u);
  auto state = trays->created[0].second;
  ASSERT_TRUE(state->icon.has_value());
  EXPECT_EQ(state->icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(state->tooltip, "Telvanor");
  EXPECT_EQ(state->temp_dir, "/tmp/icons");
  ASSERT_TRUE(state->menu);
  EXPECT_EQ(state->menu->rid, menu[0].get<std::uint32_t>());
  // get_by_id returns the tray's rid, the first element of the new reply.
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "main-tray"}}), tray[0]);

  // A change to the menu redraws the tray's.
  const int before = state->menu_redraws;
  ok("plugin:menu|append", on(menu, "Menu", {{"items", {{{"text", "Quitter"}}}}}));
  // At least one redraw is expected, not an exact count.
  EXPECT_GT(state->menu_redraws, before);

  // Clicks in a tray menu: page items raise the event, Hide acts on the focused window.
  ok("plugin:window|set_focus", {{"label", "main"}});
  headless().log()->clear();
  state->activate(state->menu->items[0]);
  state->activate(state->menu->items[1]);
  EXPECT_EQ(clicks(), std::vector<std::string>{R"({"id":"show"})"});
  EXPECT_EQ(operations(), std::vector<std::string>{"main:hide"});

  ok("plugin:tray|set_visible", {{"rid", tray[0]}, {"visible", false}});
  EXPECT_FALSE(state->visible);
  // A null title clears it instead of setting empty text.
  ok("plugin:tray|set_title", {{"rid", tray[0]}, {"title", nullptr}});
  EXPECT_FALSE(state->title.has_value());
  // Template icons are refused on this desktop with the plugin's constant.
  EXPECT_EQ(refused("plugin:tray|set_icon_as_template", {{"rid", tray[0]}, {"asTemplate", true}}),
            fw::kNoIconTemplate);
  // The toolkit's own failure message is passed to the page unchanged.
  EXPECT_EQ(refused("plugin:tray|set_show_menu_on_left_click", {{"rid", tray[0]}, {"onLeft", false}}),
            "the host always opens the menu");

  ok("plugin:tray|remove_by_id", {{"id", "main-tray"}});
  // Removal destroys the native tray, and after that calls by rid are refused as removed rather
  // than as invalid.
  EXPECT_FALSE(state->alive);
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "main-tray"}}), Json(nullptr));
  EXPECT_NE(refused("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "x"}}).find("was removed"),
            std::string::npos);
}

// The built-in "Close Window" item is a close request like the window
// manager's: the focused window's page decides when it listens for one.
TEST_F(MenuAndTray, CloseWindowItemIsACloseRequest) {
  // Each pass calls SetUp again for a fresh app and fresh fakes, so the first pass's closed window
  // does not carry over.
  for (const bool page_listens : {true, false}) {
    SetUp();
    const Json menu = make("Menu", {{"items", {{{"item", "CloseWindow"}}}}});
    const Json tray = ok("plugin:tray|new", {{"options", {{"id", "t"}, {"menu", {menu[0], "Menu"}}}}});
    ASSERT_TRUE(tray.is_array());
    // back() is the tray made in this pass.
    auto state = trays->created.back().second;
    if (page_listens)
      ok("plugin:event|listen", {{"event", fw::kCloseRequestedEvent}, {"windowLabel", "main"}});
    ok("plugin:window|set_focus", {{"label", "main"}});
    state->activate(state->menu->items[0]);
    // A listening page receives the request and the window stays open; with no listener the window
    // is closed directly and no event is sent.
    EXPECT_EQ(app_->get_window("main").has_value(), page_listens);
    EXPECT_EQ(headless().log()->payloads("main", fw::kCloseRequestedEvent).size(), page_listens ? 1u : 0u);
  }
}

TEST_F(MenuAndTray, AFailedTrayLeavesNothingBehind) {
  // Creates "t", the first entry in the fake's created list.
  ok("plugin:tray|new", {{"options", {{"id", "t"}}}});
  // The duplicate id is refused before the toolkit is asked for a tray.
  EXPECT_NE(refused("plugin:tray|new", {{"options", {{"id", "t"}}}}).find("exists already"),
            std::string::npos);
  // "u" is created by the toolkit and then refused for the macOS-only template option.
  EXPECT_NE(refused("plugin:tray|new", {{"options", {{"id", "u"}, {"iconAsTemplate", true}}}}).find("macOS"),
            std::string::npos);
  ASSERT_EQ(trays->created.size(), 2u);  // the duplicate was refused before any icon was made
  // The refused tray was destroyed, and "u" was never registered.
  EXPECT_FALSE(trays->created[1].second->alive);
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "u"}}), Json(nullptr));
  // Generated ids differ.
  const Json a = ok("plugin:tray|new", Json::object());
  const Json b = ok("plugin:tray|new", Json::object());
  EXPECT_NE(a[1], b[1]);
}

class MenuAndTrayWithoutToolkits : public PluginFixture {
 protected:
  // No desktop services, so there is neither a menu toolkit nor a tray toolkit.
  void SetUp() override { build(); }
};

TEST_F(MenuAndTrayWithoutToolkits, SayTheyAreUnavailable) {
  // Menus are only models, so creating one works without a toolkit, and null options are accepted.
  const Json menu = ok("plugin:menu|new", {{"kind", "Menu"}, {"options", nullptr}});
  // Only the steps that need a toolkit are refused, each with its own constant.
  EXPECT_EQ(refused("plugin:menu|popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"window", "main"}}),
            fw::kNoMenuToolkit);
  EXPECT_EQ(refused("plugin:tray|new", {{"options", Json::object()}}), fw::kNoTrayToolkit);
}

}  // namespace
}  // namespace plugins_test
