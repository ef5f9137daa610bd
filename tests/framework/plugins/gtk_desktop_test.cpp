// Needs the X display in $DISPLAY: real GTK menus and indicator tray icons.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <filesystem>

#include "framework/gtk_desktop/gtk_menu_builder.hpp"
#include "framework/gtk_desktop/indicator_tray.hpp"
#include "framework/gtk_desktop/pixbuf_decoder.hpp"

namespace {

using fw::MenuKind;
using fw::MenuNode;

// Runs real GTK calls, so GTK is set up once for the whole suite; without an X display every test
// fails at this assertion.
class GtkDesktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display in $DISPLAY";
  }

  // Makes a shared model node of the given kind; the menu builder takes shared pointers, and the
  // model items are kept alive only through them.
  static std::shared_ptr<MenuNode> node(MenuKind kind, std::string id, std::string text) {
    auto made = std::make_shared<MenuNode>(kind);
    made->id = std::move(id);
    made->text = std::move(text);
    return made;
  }

  // gtk_container_get_children returns a new list that the caller frees, while the widgets stay
  // owned by the menu, so only the list is freed here.
  static std::vector<GtkWidget*> children(GtkWidget* menu) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* at = list; at != nullptr; at = at->next) out.push_back(GTK_WIDGET(at->data));
    g_list_free(list);
    return out;
  }

  // Dispatches every pending main-loop source without blocking and returns once nothing is ready.
  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

TEST_F(GtkDesktop, MenusAreDrawnFromTheModel) {
  MenuNode menu(MenuKind::kMenu);
  auto reply = node(MenuKind::kMenuItem, "reply", "Répondre");
  // Ctrl+Shift with key "R"; the drawn accelerator is checked below as lowercase GDK_KEY_r with
  // both modifier masks.
  reply->accelerator = fw::Accelerator{fw::Accelerator::kCtrl | fw::Accelerator::kShift, "R"};
  auto off = node(MenuKind::kMenuItem, "off", "Éteint");
  off->enabled = false;
  auto mute = node(MenuKind::kCheck, "mute", "Muet");
  mute->checked = true;
  // A predefined item with empty text; the checks below expect it to be drawn as a separator.
  auto separator = node(MenuKind::kPredefined, "sep", "");
  auto more = node(MenuKind::kSubmenu, "more", "Plus");
  more->items.push_back(node(MenuKind::kMenuItem, "deep", "Profond"));
  auto logo = node(MenuKind::kIcon, "logo", "Logo");
  // A 2×2 icon needs 2 × 2 × 4 = 16 RGBA bytes.
  logo->icon = fw::Icon{2, 2, std::vector<std::uint8_t>(16, 200)};
  menu.items = {reply, off, mute, separator, more, logo};

  std::vector<std::string> picked;
  GtkWidget* widget = fw::gtk_desktop::build_gtk_menu(
      menu, [&](const std::shared_ptr<MenuNode>& item) { picked.push_back(item->id); });
  // Setting the check item's initial state while drawing must not go through the click callback.
  EXPECT_TRUE(picked.empty()) << "drawing a checked item must not count as a click";
  auto items = children(widget);
  // One native child per model item, in the model's order, so index i below is model item i.
  ASSERT_EQ(items.size(), 6u);

  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Répondre");
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(items[0]))), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_r));
  EXPECT_EQ(mods, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_FALSE(gtk_widget_get_sensitive(items[1]));
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[2]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[2])));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[3]));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[4]));
  ASSERT_NE(submenu, nullptr);
  auto deep = children(submenu);
  ASSERT_EQ(deep.size(), 1u);
  // GtkImageMenuItem is deprecated in GTK 3, so the warnings are muted around its checks only.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(GTK_IS_IMAGE_MENU_ITEM(items[5]));
  EXPECT_NE(gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(items[5])), nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS

  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[2]));
  gtk_menu_item_activate(GTK_MENU_ITEM(deep[0]));
  // Only clickable items were activated; the check item reports its id like a plain item, and the
  // nested item reaches the same callback.
  EXPECT_EQ(picked, (std::vector<std::string>{"reply", "mute", "deep"}));

  // A native item outliving its model item calls nothing.
  menu.items.clear();
  reply.reset();
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  EXPECT_EQ(picked.size(), 3u);
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}

// The folder name carries the process id so that parallel runs of this test do not share files.
TEST_F(GtkDesktop, TrayIconsAreWrittenAsImageFilesAndRemovedWithTheTray) {
  const auto folder = std::filesystem::temp_directory_path() / ("tray-test-" + std::to_string(getpid()));
  fw::gtk_desktop::IndicatorTrayToolkit toolkit;
  // The id holds a space and a slash; the written file name is expected to start with
  // "main_tray_1", so both become underscores.
  auto tray = toolkit.create("main tray/1");
  ASSERT_TRUE(tray.has_value()) << tray.error();
  ASSERT_TRUE((**tray).set_temp_dir_path(folder.string()).has_value());
  // A 2×1 icon with 8 RGBA bytes, one of them a partial alpha of 128, which the PNG round trip
  // below must keep exactly.
  const fw::Icon icon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  ASSERT_TRUE((**tray).set_icon(icon).has_value());

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".png");
  EXPECT_EQ(files[0].filename().string().find("main_tray_1"), 0u);  // a bus-safe name
  fw::gtk_desktop::PixbufDecoder decoder;
  auto written = decoder.load(files[0].string());
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->rgba, icon.rgba);

  // A new icon replaces the file rather than adding one.
  ASSERT_TRUE((**tray).set_icon(fw::Icon{1, 1, {0, 0, 0, 255}}).has_value());
  // Counting the folder's entries shows that the second icon replaced the first file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  auto menu = std::make_shared<MenuNode>(MenuKind::kMenu);
  menu->items.push_back(node(MenuKind::kMenuItem, "show", "Afficher"));
  ASSERT_TRUE((**tray).set_menu(menu, [](const std::shared_ptr<MenuNode>&) {}).has_value());
  // The item is added after set_menu, so the tray only sees it through menu_changed; two calls in
  // a row are followed by one pump, which runs any redraws they queued.
  menu->items.push_back(node(MenuKind::kMenuItem, "quit", "Quitter"));
  (**tray).menu_changed();
  (**tray).menu_changed();
  pump();
  EXPECT_TRUE((**tray).set_tooltip(std::string("Telvanor")).has_value());
  EXPECT_TRUE((**tray).set_title(std::nullopt).has_value());
  EXPECT_TRUE((**tray).set_visible(false).has_value());
  // Indicator trays cannot keep the menu off left clicks, so false is refused with the toolkit's
  // own message.
  EXPECT_EQ((**tray).set_show_menu_on_left_click(false).error(), fw::gtk_desktop::kIndicatorMenuOnClick);
  // A relative folder is refused.
  EXPECT_FALSE((**tray).set_temp_dir_path(std::string("relative/icons")).has_value());

  // Destroying the tray deletes its icon file, which leaves the folder empty below.
  tray->reset();
  pump();  // a queued redraw of a removed tray does nothing
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
