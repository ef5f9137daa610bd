#pragma once
// Draws a GtkMenu from the menu model. Each native item keeps only a weak hold
// on its model item, so a menu left open never keeps a freed item alive.

#include <gtk/gtk.h>

#include <memory>

#include "framework/plugins/menu_toolkit.hpp"

namespace fw::gtk_desktop {

// A new GtkMenu, of which the caller owns one reference, holding the items
// of `menu`; picking an item calls `activate` on the main thread.
GtkWidget* build_gtk_menu(const MenuNode& menu, const MenuActivation& activate);

// The GDK key value of an accelerator's key; 0 when GDK knows none.
guint accelerator_keyval(const Accelerator& accelerator);
GdkModifierType accelerator_modifiers(const Accelerator& accelerator);

}  // namespace fw::gtk_desktop
