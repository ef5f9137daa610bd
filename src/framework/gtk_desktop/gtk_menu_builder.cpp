/*
 * Turns a MenuNode tree into GTK menu widgets and maps the model's accelerators to GDK keys.
 * build_gtk_menu walks a node's items, and build_item makes one widget per kind, calling
 * build_gtk_menu again for submenus. Each clickable item gets a heap ItemLink that pairs a weak
 * pointer to its node with the activation callback. GTK frees the link together with the signal
 * handler, and a click reaches activate only while the node still exists.
 */
#include "framework/gtk_desktop/gtk_menu_builder.hpp"

#include <array>
#include <utility>

#include "framework/gtk_desktop/pixbuf_image.hpp"

namespace fw::gtk_desktop {
namespace {

// Icons are scaled to this square size in pixels whatever their aspect ratio, so a 32x16 icon
// becomes 16x16.
constexpr int kMenuIconSize = 16;

// Owned by the "activate" handler's closure: connect creates it and free_link deletes it when the
// handler goes away with its item.
struct ItemLink {
  std::weak_ptr<MenuNode> node;
  MenuActivation activate;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  // A click is a callback from C: nothing may unwind through GTK.
  try {
    // When the model has dropped the node, lock yields null and the click is ignored.
    if (auto node = link->node.lock()) link->activate(node);
  } catch (...) {
  }
}

// GTK calls this as the closure's destroy notifier, once for each connect, so each ItemLink is
// deleted once.
void free_link(gpointer data, GClosure*) {
  delete static_cast<ItemLink*>(data);
}

void connect(GtkWidget* item, const std::shared_ptr<MenuNode>& node, const MenuActivation& activate) {
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemLink{node, activate}, free_link,
                        GConnectFlags(0));
}

void show_accelerator(GtkWidget* item, const std::optional<Accelerator>& accelerator) {
  if (!accelerator) return;
  const guint keyval = accelerator_keyval(*accelerator);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  // Keys GDK cannot name (keyval 0) get no shortcut text. The child must be an accel label, which
  // is what the label constructors used here give the item.
  if (keyval == 0 || label == nullptr || !GTK_IS_ACCEL_LABEL(label)) return;
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, accelerator_modifiers(*accelerator));
}

GtkWidget* icon_item(const MenuNode& node) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The image menu item is what tray hosts read an item's icon from.
  GtkWidget* item = gtk_image_menu_item_new_with_label(node.text.c_str());
  // Empty icons are skipped, so pixbuf_from_icon never gets a zero-sized image, and the item shows
  // only its label.
  if (node.icon && node.icon->width > 0 && node.icon->height > 0) {
    GdkPixbuf* full = pixbuf_from_icon(*node.icon);
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kMenuIconSize, kMenuIconSize, GDK_INTERP_BILINEAR);
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(small));
    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
    // The GtkImage holds its own reference to the scaled pixbuf, so both local references can be
    // dropped.
    g_object_unref(small);
    g_object_unref(full);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return item;
}

GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, const MenuActivation& activate) {
  GtkWidget* item = nullptr;
  switch (node->kind) {
    case MenuKind::kPredefined:
      // A separator has no label, sensitivity, shortcut or handler, so it returns before those
      // steps.
      if (node->predefined == PredefinedItem::kSeparator) return gtk_separator_menu_item_new();
      item = gtk_menu_item_new_with_label(node->text.c_str());
      break;
    case MenuKind::kCheck:
      item = gtk_check_menu_item_new_with_label(node->text.c_str());
      // Set before connecting: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
      break;
    case MenuKind::kIcon:
      item = icon_item(*node);
      break;
    case MenuKind::kSubmenu: {
      item = gtk_menu_item_new_with_label(node->text.c_str());
      // The submenu is built with the same activation callback, so picks inside it reach the same
      // handler. The submenu item itself gets no handler and no accelerator.
      GtkWidget* submenu = build_gtk_menu(*node, activate);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      g_object_unref(submenu);  // the item holds it now
      gtk_widget_set_sensitive(item, node->enabled);
      return item;
    }
    case MenuKind::kMenuItem:
    case MenuKind::kMenu:
      item = gtk_menu_item_new_with_label(node->text.c_str());
      break;
  }
  // Every kind except separator and submenu reaches this point, so each of them gets its
  // sensitivity, accelerator text and click handler.
  gtk_widget_set_sensitive(item, node->enabled);
  show_accelerator(item, node->accelerator);
  connect(item, node, activate);
  return item;
}

}  // namespace

GtkWidget* build_gtk_menu(const MenuNode& menu, const MenuActivation& activate) {
  GtkWidget* widget = gtk_menu_new();
  // Sinks the floating reference, so the caller owns a strong one that survives attaching or
  // handing the menu to an indicator, and must release it.
  g_object_ref_sink(widget);
  for (const auto& node : menu.items) {
    GtkWidget* item = build_item(node, activate);
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), item);
  }
  // Shows every item now, since new menu items start hidden and the menu would otherwise appear
  // empty when popped up or shown by an indicator.
  gtk_widget_show_all(widget);
  return widget;
}

guint accelerator_keyval(const Accelerator& accelerator) {
  static const std::array<std::pair<const char*, const char*>, 15> kNamed{{
      {"Space", "space"},
      {"Enter", "Return"},
      {"Tab", "Tab"},
      {"Escape", "Escape"},
      {"Backspace", "BackSpace"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"Up", "Up"},
      {"Down", "Down"},
      {"Left", "Left"},
      {"Right", "Right"},
  }};
  const std::string& key = accelerator.key;
  for (const auto& [name, gdk_name] : kNamed) {
    if (key == name) return gdk_keyval_from_name(gdk_name);
  }
  // Any other name that is longer than one character and starts with F goes to GDK as it stands,
  // as with "F5".
  if (key.size() > 1 && key[0] == 'F') return gdk_keyval_from_name(key.c_str());
  // A single character is lowercased, so "A" and "a" give the same keyval, and Shift travels in
  // the modifiers instead. Other longer names give 0.
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    return gdk_unicode_to_keyval(g_ascii_tolower(static_cast<gchar>(c)));
  }
  return 0;
}

GdkModifierType accelerator_modifiers(const Accelerator& accelerator) {
  int mods = 0;
  if ((accelerator.modifiers & Accelerator::kCtrl) != 0) mods |= GDK_CONTROL_MASK;
  // The framework's Alt maps to GDK's MOD1 mask.
  if ((accelerator.modifiers & Accelerator::kAlt) != 0) mods |= GDK_MOD1_MASK;
  if ((accelerator.modifiers & Accelerator::kShift) != 0) mods |= GDK_SHIFT_MASK;
  if ((accelerator.modifiers & Accelerator::kSuper) != 0) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

}  // namespace fw::gtk_desktop
