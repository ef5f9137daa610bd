// Needs the X display in $DISPLAY: the plugins on the GTK backend with the GTK
// desktop services, called through the framework's routing as pages call them.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <optional>

#include "config/app_config.hpp"
#include "config/capabilities/permission_table.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk_desktop/desktop_services.hpp"

namespace {

using fw::Json;

// What a responder reported: its success flag and its text parsed as JSON.
struct Answer {
  bool ok = false;
  Json value;
};

class GtkPlugins : public testing::Test {
 protected:
  // Builds a full app as the program does: the real config, package info and main permission
  // table, each core plugin on the GTK desktop services, and the GTK backend.
  void SetUp() override {
    fw::Context context;
    context.config = config::app_config();
    context.package = config::package_info();
    context.permissions = config::main_permission_table();
    fw::Builder builder;
    for (auto& plugin : fw::core_plugins(fw::gtk_desktop::desktop_services()))
      builder.plugin(std::move(plugin));
    auto built = builder.build(std::move(context), fw::make_gtk_backend());
    ASSERT_TRUE(built.has_value()) << built.error();
    app_ = std::move(*built);
  }

  // The app is dropped before the loop is drained, so callbacks it queued run before the next test
  // builds a new app.
  void TearDown() override {
    app_.reset();
    pump();
  }

  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Runs the main loop until `done` holds; the bound only catches a hang.
  static bool spin_until(const std::function<bool()>& done) {
    // Ten seconds only bounds a hang; a passing condition normally holds much sooner.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Non-blocking, so done() is checked again after each dispatched source.
      g_main_context_iteration(nullptr, FALSE);
    }
    return true;
  }

  // Sends a command as the main window's page would, from the app origin, then runs the loop until
  // the responder fires; if no answer comes within the bound, the expectation fails and a default
  // Answer (not ok, null value) is returned.
  Answer call(const std::string& command, Json args = Json::object()) {
    std::optional<Answer> answer;
    fw::InvokeCall invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.caller = fw::CallerInfo{"main", "main", true};
    invoke.origin = fw::kAppOrigin;
    invoke.responder = fw::Responder([&answer](bool ok, std::string text) {
      // The responder's text is JSON, for errors as well as for results.
      answer = Answer{ok, Json::parse(text)};
    });
    app_->handle_invoke(std::move(invoke));
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); })) << command << " was never answered";
    return answer.value_or(Answer{});
  }

  // Expects success and returns the value even when the call failed, so a test keeps running after
  // a failed expectation.
  Json ok(const std::string& command, Json args = Json::object()) {
    Answer answer = call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }

  // The menu GTK is showing now, if any.
  static GtkWidget* shown_menu() {
    // A popped-up GtkMenu sits inside a toplevel window of its own; the last mapped one found is
    // returned.
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* at = toplevels; at != nullptr; at = at->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
      if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(child)) found = child;
    }
    g_list_free(toplevels);
    return found;
  }

  std::unique_ptr<fw::App> app_;
};

std::vector<std::uint8_t> png_of_one_pixel() {
  // One opaque RGBA pixel; the test expects these same four values back after decoding.
  const guint8 pixel[4] = {12, 34, 56, 255};
  GBytes* bytes = g_bytes_new(pixel, sizeof pixel);
  // 1×1 RGBA with alpha, 8 bits per sample, and a row stride of 4 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 1, 1, 4);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
  return out;
}

TEST_F(GtkPlugins, ImagesTraysAndContextMenusWorkOnTheRealToolkit) {
  // The PNG bytes travel as a JSON array of numbers; the returned resource id stands for the
  // decoded image.
  const Json image = ok("plugin:image|from_bytes", {{"bytes", png_of_one_pixel()}});
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", image}}), Json::array({12, 34, 56, 255}));

  // The item with "checked" is a check item (it is later queried with kind Check); Separator and
  // Quit are built-in items.
  const Json menu = ok("plugin:menu|new", {{"kind", "Menu"},
                                           {"options",
                                            {{"items",
                                              {{{"id", "mute"}, {"text", "Muet"}, {"checked", false}},
                                               {{"item", "Separator"}},
                                               {{"item", "Quit"}}}}}}});
  // The menu is referenced as [rid, "Menu"]; the reply is [rid, id], with the id given here.
  const Json tray = ok("plugin:tray|new", {{"options",
                                            {{"id", "main-tray"},
                                             {"icon", image},
                                             {"menu", {menu[0], "Menu"}},
                                             {"tooltip", "Telvanor Desktop"}}}});
  EXPECT_EQ(tray[1], "main-tray");
  ok("plugin:tray|set_title", {{"rid", tray[0]}, {"title", "3"}});

  // A context menu over the shown main window; a click on its check item toggles it.
  ok("plugin:window|show", {{"label", "main"}});
  // Showing is not immediate on GTK, so the loop runs until the window reports itself visible.
  ASSERT_TRUE(spin_until([&] { return ok("plugin:window|is_visible", {{"label", "main"}}) == true; }));
  ok("plugin:menu|popup", {{"rid", menu[0]},
                           {"kind", "Menu"},
                           {"at", {{"type", "Logical"}, {"x", 40}, {"y", 30}}},
                           {"window", "main"}});
  // The popup is shown by the toolkit some time later, so the test waits for a mapped menu to
  // appear.
  ASSERT_TRUE(spin_until([] { return shown_menu() != nullptr; }));
  GtkWidget* shown = shown_menu();
  GList* items = gtk_container_get_children(GTK_CONTAINER(shown));
  ASSERT_NE(items, nullptr);
  // The first child is the mute check item; TRUE closes the menu after activating it, which the
  // final wait relies on.
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(shown), GTK_WIDGET(items->data), TRUE);
  g_list_free(items);
  // The first entry of the menu's items is mute's [rid, kind].
  const Json mute = ok("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}})[0];
  // mute was created unchecked, so the click must have toggled it to true.
  EXPECT_TRUE(spin_until([&] {
    return ok("plugin:menu|is_checked", {{"rid", mute[0]}, {"kind", "Check"}}) == true;
  }));
  EXPECT_TRUE(spin_until([] { return shown_menu() == nullptr; }));

  ok("plugin:tray|remove_by_id", {{"id", "main-tray"}});
  EXPECT_EQ(ok("plugin:tray|get_by_id", {{"id", "main-tray"}}), Json(nullptr));
}

}  // namespace
