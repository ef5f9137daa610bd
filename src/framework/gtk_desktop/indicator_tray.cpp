/*
 * Implements tray icons with libayatana-appindicator. create makes a private temporary folder, an
 * indicator named after the bus-safe id, and an empty menu. Everything else lives in a TrayState
 * shared by the IndicatorTray and, through weak pointers, by its queued redraws. Icons are written
 * as numbered PNG files in the folder, because the indicator takes an icon name and a theme path
 * rather than pixels. Menus are rebuilt whole from the model on each change, and destroying the
 * state hides the indicator and removes its menu, icon file and owned folder.
 */
#include "framework/gtk_desktop/indicator_tray.hpp"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "framework/gtk_desktop/gtk_menu_builder.hpp"
#include "framework/gtk_desktop/pixbuf_image.hpp"

namespace fw::gtk_desktop {
namespace {

// Indicator ids travel on the session bus; keep them to a plain alphabet.
std::string bus_safe(const std::string& id) {
  // Any other character becomes an underscore: "my.app tray" gives "my_app_tray", and an empty id
  // gives "tray".
  std::string out = id.empty() ? std::string("tray") : id;
  for (char& c : out) {
    const bool plain = g_ascii_isalnum(c) || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return out;
}

// Frees the error and returns its message, or a fixed text when there is none.
std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Held by shared_ptr so that a queued redraw can check, through a weak_ptr, whether the tray still
// exists.
struct TrayState {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu_widget = nullptr;  // our reference to the menu the indicator shows
  std::shared_ptr<MenuNode> menu;
  MenuActivation activate;
  std::string name;            // bus-safe id, the stem of the icon files
  std::string directory;       // where the icon files go
  bool own_directory = false;  // made by us, removed with the tray
  std::string icon_path;       // the current icon file
  std::optional<Icon> icon;
  unsigned serial = 0;  // a new file name per icon, so hosts reload it
  bool redraw_queued = false;

  // Marks the indicator passive before releasing it. The icon file goes before the folder, since
  // g_rmdir removes only an empty folder.
  ~TrayState() {
    if (indicator != nullptr) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu_widget != nullptr) {
      gtk_widget_destroy(menu_widget);
      g_object_unref(menu_widget);
    }
    if (!icon_path.empty()) (void)g_remove(icon_path.c_str());
    if (own_directory) (void)g_rmdir(directory.c_str());
  }

  void show_menu(GtkWidget* widget) {
    // The new menu is set before the old one is destroyed, so the indicator never points at a
    // destroyed widget. The reference from build_gtk_menu is kept in menu_widget.
    app_indicator_set_menu(indicator, GTK_MENU(widget));
    if (menu_widget != nullptr) {
      gtk_widget_destroy(menu_widget);
      g_object_unref(menu_widget);
    }
    menu_widget = widget;
  }

  void draw_menu() {
    // Without a model an empty menu is shown, since hosts show an indicator only once it has a
    // menu.
    const MenuNode empty(MenuKind::kMenu);
    show_menu(build_gtk_menu(menu ? *menu : empty, activate));
  }

  OpResult<> write_icon() {
    if (!icon) {
      // No icon clears the indicator's icon name.
      app_indicator_set_icon_full(indicator, "", "");
      return {};
    }
    GdkPixbuf* pixbuf = pixbuf_from_icon(*icon);
    // Each write gets a new name: for name "app" at serial 2, the file becomes "app-3.png",
    // written first as "app-3.png.part".
    const std::string stem = name + "-" + std::to_string(++serial);
    const std::string path = directory + "/" + stem + ".png";
    const std::string partial = path + ".part";
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    // Written aside and renamed, so a host never reads half a file.
    if (!saved || g_rename(partial.c_str(), path.c_str()) != 0) {
      (void)g_remove(partial.c_str());
      // A failed save reports the GError message, and a failed rename reports errno.
      return std::unexpected("cannot write the tray icon image: " +
                             (saved ? std::string(g_strerror(errno)) : take_error(error)));
    }
    app_indicator_set_icon_theme_path(indicator, directory.c_str());
    // The stem is looked up in the theme path set just above, and name serves as the icon's
    // description.
    app_indicator_set_icon_full(indicator, stem.c_str(), name.c_str());
    // The previous file is removed only after the indicator has moved to the new one.
    if (!icon_path.empty() && icon_path != path) (void)g_remove(icon_path.c_str());
    icon_path = path;
    return {};
  }
};

gboolean redraw(gpointer data) {
  auto* weak = static_cast<std::weak_ptr<TrayState>*>(data);
  if (auto state = weak->lock()) {
    // Cleared before drawing, so a change made while drawing queues a fresh redraw.
    state->redraw_queued = false;
    state->draw_menu();
  }
  return G_SOURCE_REMOVE;
}

void free_weak(gpointer data) {
  // Runs when the idle source is removed and frees the weak_ptr given to g_idle_add_full.
  delete static_cast<std::weak_ptr<TrayState>*>(data);
}

class IndicatorTray final : public NativeTray {
 public:
  explicit IndicatorTray(std::shared_ptr<TrayState> state) : state_(std::move(state)) {}

  OpResult<> set_icon(const std::optional<Icon>& icon) override {
    state_->icon = icon;
    // The icon is stored even when writing fails, so a later write, such as one after a folder
    // change, tries it again.
    return state_->write_icon();
  }

  OpResult<> set_menu(std::shared_ptr<MenuNode> menu, MenuActivation activate) override {
    state_->menu = std::move(menu);
    state_->activate = std::move(activate);
    // Replacing the model redraws at once, unlike menu_changed.
    state_->draw_menu();
    return {};
  }

  // The change may come from a click inside the menu shown now: redraw once
  // the main loop is idle rather than destroying it under its own handler.
  void menu_changed() override {
    // Further changes made before the idle callback runs share the one queued redraw.
    if (state_->redraw_queued) return;
    state_->redraw_queued = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, redraw, new std::weak_ptr<TrayState>(state_), free_weak);
  }

  OpResult<> set_tooltip(const std::optional<std::string>& tooltip) override {
    // Hosts show no separate tooltip, so the tooltip becomes the indicator's title; having none
    // gives an empty title.
    app_indicator_set_title(state_->indicator, tooltip ? tooltip->c_str() : "");
    return {};
  }

  OpResult<> set_title(const std::optional<std::string>& title) override {
    // The title becomes the label shown beside the icon; having none clears it.
    app_indicator_set_label(state_->indicator, title ? title->c_str() : "", "");
    return {};
  }

  OpResult<> set_visible(bool visible) override {
    app_indicator_set_status(state_->indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

  OpResult<> set_temp_dir_path(const std::optional<std::string>& path) override {
    // No path leaves the current folder as it is.
    if (!path) return {};
    if (!g_path_is_absolute(path->c_str())) {
      return std::unexpected("the tray icon folder \"" + *path + "\" must be an absolute path");
    }
    if (g_mkdir_with_parents(path->c_str(), 0700) != 0) {
      return std::unexpected("cannot make the tray icon folder \"" + *path + "\": " + g_strerror(errno));
    }
    const std::string previous_directory = state_->directory;
    const bool previous_owned = state_->own_directory;
    state_->directory = *path;
    // A folder given by the caller is never removed with the tray.
    state_->own_directory = false;
    if (state_->icon) {
      // On failure the state keeps the new folder, and the old one stays in place.
      if (auto written = state_->write_icon(); !written) return written;
    }
    // write_icon has already removed the old icon file, so an owned old folder can now be empty
    // for g_rmdir.
    if (previous_owned) (void)g_rmdir(previous_directory.c_str());
    return {};
  }

  OpResult<> set_show_menu_on_left_click(bool on_left) override {
    // Hosts always open the menu on a click, so only true can be honoured; false returns
    // kIndicatorMenuOnClick as the error.
    if (!on_left) return std::unexpected(std::string(kIndicatorMenuOnClick));
    return {};
  }

 private:
  std::shared_ptr<TrayState> state_;
};

}  // namespace

OpResult<std::unique_ptr<NativeTray>> IndicatorTrayToolkit::create(const std::string& id) {
  auto state = std::make_shared<TrayState>();
  state->name = bus_safe(id);
  GError* error = nullptr;
  // A private folder (mode 0700) for the icon files.
  gchar* directory = g_dir_make_tmp("telvanor-tray-XXXXXX", &error);
  // On this and the next early return, the TrayState destructor removes whatever was already made,
  // such as the folder.
  if (directory == nullptr) return std::unexpected("cannot make the tray icon folder: " + take_error(error));
  state->directory = directory;
  state->own_directory = true;
  g_free(directory);

  // The empty icon name leaves the indicator without an icon until set_icon is called.
  state->indicator = app_indicator_new(state->name.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (state->indicator == nullptr) return std::unexpected(std::string("cannot create the tray indicator"));
  // Hosts show an indicator only once it has a menu.
  state->draw_menu();
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<NativeTray>(std::make_unique<IndicatorTray>(std::move(state)));
}

}  // namespace fw::gtk_desktop
