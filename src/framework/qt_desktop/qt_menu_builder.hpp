#pragma once
// Draws a QMenu from the menu model. Each native item keeps only a weak hold
// on its model item, so a menu left open never keeps a freed item alive.

#include <QKeySequence>
#include <QMenu>

#include <memory>

#include "framework/plugins/menu_toolkit.hpp"

namespace fw::qt_desktop {

// Replaces the actions of `target` with the items of `menu`; picking an item
// calls `activate` on the main thread.
void fill_qt_menu(QMenu& target, const MenuNode& menu, const MenuActivation& activate);

// The key sequence of an accelerator; empty when Qt knows no such key.
QKeySequence accelerator_sequence(const Accelerator& accelerator);

}  // namespace fw::qt_desktop
