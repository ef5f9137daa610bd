/*
 * Carries out the menu plugin's requests on GTK windows. Each method that takes a window first
 * resolves it to its GtkNativeWindow through gtk_window_of and returns that error unchanged when
 * the window is not an open GTK one. popup builds a menu with build_gtk_menu, shows it at a point
 * and leaves its destruction to the deactivate handler. edit runs a WebKit editing command on the
 * window's webview, toggle_fullscreen flips the window according to its current state, and
 * show_about opens a dialog that destroys itself on any response.
 */
#include "framework/gtk_desktop/gtk_menu_toolkit.hpp"

#include "framework/gtk/gtk_window.hpp"
#include "framework/gtk_desktop/gtk_menu_builder.hpp"

namespace fw::gtk_desktop {
namespace {

// The dynamic_cast rejects windows of other backends, and a GTK window whose GtkWindow is gone is
// rejected too.
OpResult<fw::gtk::GtkNativeWindow*> gtk_window_of(NativeWindow& window) {
  auto* native = dynamic_cast<fw::gtk::GtkNativeWindow*>(&window);
  if (native == nullptr || native->gtk_window() == nullptr) {
    return std::unexpected("window \"" + window.label() + "\" is not an open GTK window");
  }
  return native;
}

// Idle callback: destroys the popup menu and drops the reference build_gtk_menu returned. It runs
// once, since it returns G_SOURCE_REMOVE.
gboolean destroy_menu(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

// The clicked item is activated only after the menu deactivates, so the menu
// is destroyed once the main loop is idle again.
void on_deactivate(GtkMenuShell* menu, gpointer) {
  g_idle_add(destroy_menu, menu);
}

}  // namespace

OpResult<> GtkMenuToolkit::popup(const std::shared_ptr<MenuNode>& menu, NativeWindow& window,
                                 std::optional<PopupPosition> at, MenuActivation activate) {
  auto native = gtk_window_of(window);
  if (!native) return std::unexpected(native.error());
  GtkWidget* toplevel = GTK_WIDGET((**native).gtk_window());
  GdkWindow* surface = gtk_widget_get_window(toplevel);
  // The menu needs a realized, visible toplevel to be placed against and to grab the pointer.
  if (surface == nullptr || !gtk_widget_get_visible(toplevel)) {
    return std::unexpected("window \"" + window.label() + "\" is not shown");
  }

  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  // The popup needs a pointer device for its grab, so a seat without one fails here, before
  // anything is built.
  if (pointer == nullptr) return std::unexpected(std::string("no pointer to show the menu with"));

  // A 1x1 rectangle at the chosen point. With both gravities north-west, the menu's top-left
  // corner sits on that point.
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    // Physical positions are divided by the widget's scale factor, so x 300 at scale 2 becomes
    // 150. Logical positions pass through unchanged.
    const double scale = at->logical ? 1.0 : static_cast<double>(gtk_widget_get_scale_factor(toplevel));
    rect.x = static_cast<int>(at->x / scale);
    rect.y = static_cast<int>(at->y / scale);
  } else {
    // Without a position, the menu opens where the pointer currently is inside the window.
    gdk_window_get_device_position(surface, pointer, &rect.x, &rect.y, nullptr);
  }

  GtkWidget* widget = build_gtk_menu(*menu, activate);
  gtk_menu_attach_to_widget(GTK_MENU(widget), toplevel, nullptr);
  // The reference from build_gtk_menu passes to destroy_menu through this handler, so popup itself
  // keeps none.
  g_signal_connect(widget, "deactivate", G_CALLBACK(on_deactivate), nullptr);
  // The call comes from a page, not from an input event: GTK needs an event
  // that names the pointer to take the grab with.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // gdk_event_free releases the window stored in the event, so the event takes its own reference
  // here.
  trigger->button.window = GDK_WINDOW(g_object_ref(surface));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(widget), surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
  // Returns once the menu is shown; a pick, if any, reaches activate later from the main loop.
  return {};
}

OpResult<> GtkMenuToolkit::edit(NativeWindow& window, EditCommand command) {
  auto native = gtk_window_of(window);
  if (!native) return std::unexpected(native.error());
  WebKitWebView* view = (**native).web_view();
  if (view == nullptr) return std::unexpected("window \"" + window.label() + "\" has no page");
  // Initialised so that name always holds a command; every EditCommand also has its own case
  // below.
  const char* name = WEBKIT_EDITING_COMMAND_COPY;
  switch (command) {
    case EditCommand::kCopy:
      name = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case EditCommand::kCut:
      name = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case EditCommand::kPaste:
      name = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case EditCommand::kSelectAll:
      name = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case EditCommand::kUndo:
      name = WEBKIT_EDITING_COMMAND_UNDO;
      break;
    case EditCommand::kRedo:
      name = WEBKIT_EDITING_COMMAND_REDO;
      break;
  }
  // The command acts on the page's current focus and selection, and its outcome is not reported
  // back.
  webkit_web_view_execute_editing_command(view, name);
  return {};
}

OpResult<> GtkMenuToolkit::toggle_fullscreen(NativeWindow& window) {
  auto native = gtk_window_of(window);
  if (!native) return std::unexpected(native.error());
  GtkWindow* toplevel = (**native).gtk_window();
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(toplevel));
  // A window with no GdkWindow yet counts as not full screen and is asked to go full screen.
  const bool full = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (full) {
    gtk_window_unfullscreen(toplevel);
  } else {
    gtk_window_fullscreen(toplevel);
  }
  return {};
}

OpResult<> GtkMenuToolkit::show_about(const AboutInfo& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* box = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(box, about.name.c_str());
  gtk_about_dialog_set_version(box, about.version.c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(box, about.copyright->c_str());
  if (about.comments) gtk_about_dialog_set_comments(box, about.comments->c_str());
  if (about.website) gtk_about_dialog_set_website(box, about.website->c_str());
  if (!about.authors.empty()) {
    std::vector<const gchar*> authors;
    for (const auto& author : about.authors) authors.push_back(author.c_str());
    // GTK takes a null-terminated array. The pointers point into `about`, which outlives this
    // call.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(box, authors.data());
  }
  // Any response, closing included, destroys the dialog; nothing else holds a reference to it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  return {};
}

}  // namespace fw::gtk_desktop
