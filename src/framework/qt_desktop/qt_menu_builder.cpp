/*
 * Turns a MenuNode tree into QActions and QMenus: fill_qt_menu empties a menu and adds one native
 * item per model item, recursing into submenus, and each action's click calls the activation with
 * its model item if that item still exists. Accelerators become key sequences from key names,
 * F-keys and single printable characters, and are only displayed in the menu.
 */
#include "framework/qt_desktop/qt_menu_builder.hpp"

#include <QAction>
#include <QIcon>
#include <QPixmap>

#include <array>
#include <utility>

#include "framework/qt_desktop/qt_image.hpp"

namespace fw::qt_desktop {
namespace {

QString text_of(const MenuNode& node) {
  QString text = QString::fromStdString(node.text);
  // A page's text is shown as it is: '&' would otherwise mark a mnemonic.
  text.replace(QLatin1Char('&'), QLatin1String("&&"));
  return text;
}

// The action is the connection's context object, so the connection ends when the action is
// destroyed, e.g. when the menu is refilled.
void connect(QAction* action, const std::shared_ptr<MenuNode>& node, const MenuActivation& activate) {
  QObject::connect(action, &QAction::triggered, action,
                   [weak = std::weak_ptr<MenuNode>(node), activate](bool) {
                     // A click arrives from Qt's event loop: nothing may unwind through it.
                     try {
                       if (auto item = weak.lock()) activate(item);
                     } catch (...) {
                     }
                   });
}

void show_accelerator(QAction* action, const std::optional<Accelerator>& accelerator) {
  if (!accelerator) return;
  const QKeySequence sequence = accelerator_sequence(*accelerator);
  if (sequence.isEmpty()) return;
  action->setShortcut(sequence);
  // Shown beside the item, never bound as a shortcut of the program's windows.
  action->setShortcutContext(Qt::WidgetShortcut);
}

// Separators and submenus return early; every other kind becomes an action, with extras only for
// check and icon items.
void add_item(QMenu& target, const std::shared_ptr<MenuNode>& node, const MenuActivation& activate) {
  // Only the separator is special among predefined items; other predefined items fall through as
  // plain actions.
  if (node->kind == MenuKind::kPredefined && node->predefined == PredefinedItem::kSeparator) {
    target.addSeparator();
    return;
  }
  if (node->kind == MenuKind::kSubmenu) {
    // Parented to target, so it goes with it; fill_qt_menu also schedules its deletion when target
    // is refilled.
    auto* submenu = new QMenu(text_of(*node), &target);
    fill_qt_menu(*submenu, *node, activate);
    // Disabling the submenu's own action greys out its entry in the parent menu.
    submenu->menuAction()->setEnabled(node->enabled);
    target.addMenu(submenu);
    return;
  }
  QAction* action = target.addAction(text_of(*node));
  if (node->kind == MenuKind::kCheck) {
    action->setCheckable(true);
    // Set before connecting: the state shown is the model's, not a click.
    action->setChecked(node->checked);
  }
  if (node->kind == MenuKind::kIcon) {
    // A missing or inconsistent icon gives a null image, and the item is then shown without one.
    const QImage image = image_from_icon(node->icon.value_or(Icon{}));
    if (!image.isNull()) {
      action->setIcon(QIcon(QPixmap::fromImage(image)));
      action->setIconVisibleInMenu(true);
    }
  }
  action->setEnabled(node->enabled);
  show_accelerator(action, node->accelerator);
  connect(action, node, activate);
}

// Maps an accelerator key name to a Qt key: a named key from the table, F1 to F35, or one
// printable ASCII character; anything else, the empty string included, gives nothing.
std::optional<Qt::Key> key_of(const std::string& key) {
  static const std::array<std::pair<const char*, Qt::Key>, 15> kNamed{{
      {"Space", Qt::Key_Space},
      {"Enter", Qt::Key_Return},
      {"Tab", Qt::Key_Tab},
      {"Escape", Qt::Key_Escape},
      {"Backspace", Qt::Key_Backspace},
      {"Delete", Qt::Key_Delete},
      {"Insert", Qt::Key_Insert},
      {"Home", Qt::Key_Home},
      {"End", Qt::Key_End},
      {"PageUp", Qt::Key_PageUp},
      {"PageDown", Qt::Key_PageDown},
      {"Up", Qt::Key_Up},
      {"Down", Qt::Key_Down},
      {"Left", Qt::Key_Left},
      {"Right", Qt::Key_Right},
  }};
  for (const auto& [name, qt_key] : kNamed) {
    if (key == name) return qt_key;
  }
  // A lone "F" fails the size test and is taken below as the letter F.
  if (key.size() > 1 && key[0] == 'F') {
    int number = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      // The number > 35 test stops early so a long digit string cannot overflow: "F999" reaches 99
      // after two digits and fails on the third.
      if (key[i] < '0' || key[i] > '9' || number > 35) return std::nullopt;
      number = number * 10 + (key[i] - '0');
    }
    // Rejects "F0" and "F36"; "F12" gives Key_F1 + 11, as Qt's F-key codes are consecutive.
    if (number < 1 || number > 35) return std::nullopt;
    return static_cast<Qt::Key>(Qt::Key_F1 + number - 1);
  }
  if (key.size() == 1) {
    // Qt's codes for printable ASCII are the characters themselves, letters in upper case.
    const unsigned char c = static_cast<unsigned char>(key[0]);
    // Space and control characters are refused here; space is reachable only by the name "Space".
    if (c < 0x21 || c > 0x7e) return std::nullopt;
    // E.g. "a" becomes 'A' (0x41), Qt::Key_A; digits and punctuation pass through unchanged.
    const unsigned char upper = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    return static_cast<Qt::Key>(upper);
  }
  return std::nullopt;
}

}  // namespace

void fill_qt_menu(QMenu& target, const MenuNode& menu, const MenuActivation& activate) {
  // Submenus are children of the menu and go with their actions.
  for (QAction* action : target.actions()) {
    if (QMenu* submenu = action->menu()) submenu->deleteLater();
  }
  // The old actions are removed before the new items are added, so a refill replaces the menu
  // rather than appending to it.
  target.clear();
  for (const auto& node : menu.items) add_item(target, node, activate);
}

// Each modifier bit maps to one Qt modifier, Super to Meta; an unknown key gives an empty
// sequence, which show_accelerator treats as no accelerator.
QKeySequence accelerator_sequence(const Accelerator& accelerator) {
  const auto key = key_of(accelerator.key);
  if (!key) return {};
  Qt::KeyboardModifiers mods;
  if ((accelerator.modifiers & Accelerator::kCtrl) != 0) mods |= Qt::ControlModifier;
  if ((accelerator.modifiers & Accelerator::kAlt) != 0) mods |= Qt::AltModifier;
  if ((accelerator.modifiers & Accelerator::kShift) != 0) mods |= Qt::ShiftModifier;
  if ((accelerator.modifiers & Accelerator::kSuper) != 0) mods |= Qt::MetaModifier;
  return QKeySequence(QKeyCombination(mods, *key));
}

}  // namespace fw::qt_desktop
