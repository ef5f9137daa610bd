// Needs the X display in $DISPLAY: real QMenus, tray icons, an about box and a
// web view's editing commands, under a QApplication of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "framework/headless/headless_backend.hpp"
#include "framework/qt_desktop/qt_menu_builder.hpp"
#include "framework/qt_desktop/qt_menu_toolkit.hpp"
#include "framework/qt_desktop/qt_tray.hpp"

namespace {

using fw::MenuKind;
using fw::MenuNode;

std::shared_ptr<MenuNode> node(MenuKind kind, std::string id, std::string text) {
  auto made = std::make_shared<MenuNode>(kind);
  made->id = std::move(id);
  made->text = std::move(text);
  return made;
}

// Delivers the deferred deletions queued by deleteLater first, then runs other events for up to 50
// ms, so that a QPointer watching a closed menu or box can become null.
void pump() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Runs the event loop until `done` holds; the bound only catches a hang.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20)) {
  // The deadline is fixed once, before the loop starts. Because done is checked before the clock,
  // a condition that already holds returns true even when the bound has passed.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each pass runs events for at most 20 ms, so the loop checks done and the deadline at least
    // that often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A framework window (a headless record for its label) and the Qt widget that
// the Qt backend would show for it.
struct TestWindow {
  // The same label goes to the headless window and, as objectName, to the widget. The popup test
  // below deletes a widget and then gets an error that names the label, which shows that the
  // toolkit pairs the two by this label.
  explicit TestWindow(const std::string& label, QWidget* content = nullptr) {
    fw::WindowConfig config;
    config.label = label;
    window = *backend.create_window(config);
    // A given content widget, such as the web view below, becomes owned by this TestWindow and is
    // deleted with it.
    widget = content != nullptr ? content : new QWidget();
    widget->setObjectName(QString::fromStdString(label));
    widget->resize(400, 300);
  }
  // A test that deletes widget itself must set it to nullptr first, as the popup test does,
  // because delete of nullptr does nothing.
  ~TestWindow() { delete widget; }
  fw::HeadlessBackend backend;
  std::shared_ptr<fw::NativeWindow> window;
  QWidget* widget = nullptr;
};

// The command runs through the shell, and any nonzero exit fails the current test. ASSERT_EQ in a
// void helper returns only from the helper, not from the calling test.
void run_xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// One model item of each kind is drawn into a QMenu, and the test checks how each one looks. It
// then triggers actions to check that every click reaches the callback with the right id, in the
// order of the triggers.
TEST(QtDesktop, MenusAreDrawnFromTheModel) {
  MenuNode menu(MenuKind::kMenu);
  auto reply = node(MenuKind::kMenuItem, "reply", "Répondre & citer");
  reply->accelerator = fw::Accelerator{fw::Accelerator::kCtrl | fw::Accelerator::kShift, "R"};
  auto off = node(MenuKind::kMenuItem, "off", "Éteint");
  off->enabled = false;
  off->accelerator = fw::Accelerator{fw::Accelerator::kAlt, "F12"};
  auto mute = node(MenuKind::kCheck, "mute", "Muet");
  mute->checked = true;
  auto separator = node(MenuKind::kPredefined, "sep", "");
  auto more = node(MenuKind::kSubmenu, "more", "Plus");
  more->enabled = false;
  more->items.push_back(node(MenuKind::kMenuItem, "deep", "Profond"));
  auto logo = node(MenuKind::kIcon, "logo", "Logo");
  logo->icon = fw::Icon{2, 2, std::vector<std::uint8_t>(16, 200)};
  auto broken = node(MenuKind::kIcon, "broken", "Sans image");
  broken->icon = fw::Icon{4, 4, std::vector<std::uint8_t>(3, 0)};  // fewer bytes than its size says
  auto copy = node(MenuKind::kPredefined, "copy", "Copier");
  copy->predefined = fw::PredefinedItem::kCopy;
  menu.items = {reply, off, mute, separator, more, logo, broken, copy};

  std::vector<std::string> picked;
  QMenu widget;
  fw::qt_desktop::fill_qt_menu(widget, menu,
                               [&](const std::shared_ptr<MenuNode>& item) { picked.push_back(item->id); });
  EXPECT_TRUE(picked.empty()) << "drawing a checked item must not count as a click";
  const auto items = widget.actions();
  // Each of the eight model items gets exactly one action, including the separator, the disabled
  // submenu and the icon whose pixels are rejected.
  ASSERT_EQ(items.size(), 8);

  EXPECT_EQ(items[0]->text(), QStringLiteral("Répondre && citer"));  // shown with its '&', no mnemonic
  EXPECT_EQ(items[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
  // WidgetShortcut keeps the shortcut active only while the menu widget has focus, so a menu's
  // accelerator does not fire from elsewhere in the app.
  EXPECT_EQ(items[0]->shortcutContext(), Qt::WidgetShortcut);
  EXPECT_FALSE(items[1]->isEnabled());
  EXPECT_EQ(items[1]->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F12));
  EXPECT_TRUE(items[2]->isCheckable());
  EXPECT_TRUE(items[2]->isChecked());
  EXPECT_TRUE(items[3]->isSeparator());
  ASSERT_NE(items[4]->menu(), nullptr);
  EXPECT_FALSE(items[4]->isEnabled());
  const auto deep = items[4]->menu()->actions();
  ASSERT_EQ(deep.size(), 1);
  // The logo icon is 2 by 2 with 16 bytes, which is 2*2*4 and fills it, so an icon is drawn. The
  // broken icon is 4 by 4 and would need 64 bytes but has only 3, so its action keeps no icon.
  EXPECT_FALSE(items[5]->icon().isNull());
  EXPECT_TRUE(items[6]->icon().isNull());
  // The predefined Copy item keeps the text the model gave it.
  EXPECT_EQ(items[7]->text(), QStringLiteral("Copier"));

  items[0]->trigger();
  items[2]->trigger();
  deep[0]->trigger();
  items[7]->trigger();
  // The check item reports its click like a plain item does, and the nested item reports through
  // the same callback as the top-level ones.
  EXPECT_EQ(picked, (std::vector<std::string>{"reply", "mute", "deep", "copy"}));

  // A native item outliving its model item calls nothing.
  menu.items.clear();
  reply.reset();
  items[0]->trigger();
  EXPECT_EQ(picked.size(), 4u);
}

// Named keys, digits and symbols map to Qt keys with their modifiers. F0, F99, a non-numeric F
// key, a non-ASCII byte sequence and a control byte each give an empty sequence instead of an
// error.
TEST(QtDesktop, AcceleratorKeysMapToQtKeys) {
  struct Case {
    fw::Accelerator accelerator;
    QKeySequence expected;
  };
  const std::vector<Case> cases = {
      {{fw::Accelerator::kCtrl, "q"}, QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {{fw::Accelerator::kSuper, "Space"}, QKeySequence(Qt::META | Qt::Key_Space)},
      {{0, "Enter"}, QKeySequence(Qt::Key_Return)},
      {{fw::Accelerator::kShift, "PageDown"}, QKeySequence(Qt::SHIFT | Qt::Key_PageDown)},
      {{0, "F24"}, QKeySequence(Qt::Key_F24)},
      {{fw::Accelerator::kCtrl, "7"}, QKeySequence(Qt::CTRL | Qt::Key_7)},
      {{fw::Accelerator::kCtrl, "+"}, QKeySequence(Qt::CTRL | Qt::Key_Plus)},
      {{0, "F0"}, QKeySequence()},
      {{0, "F99"}, QKeySequence()},
      {{0, "Fx"}, QKeySequence()},
      {{0, "\xc3\xa9"}, QKeySequence()},
      {{0, "\x01"}, QKeySequence()},
  };
  for (const auto& c : cases) {
    // The key text is streamed with each check, so a failing case names its key.
    EXPECT_EQ(fw::qt_desktop::accelerator_sequence(c.accelerator), c.expected) << c.accelerator.key;
  }
}

// The popup is checked in three ways: it must fail before the window is shown and for an unknown
// label, open at the right place, and deliver a real pointer click to the model.
TEST(QtDesktop, ContextMenusOpenOverTheWindowAndAClickReachesTheModel) {
  TestWindow test("main");
  fw::qt_desktop::QtMenuToolkit toolkit;
  auto menu = std::make_shared<MenuNode>(MenuKind::kMenu);
  menu->items = {node(MenuKind::kMenuItem, "first", "Premier"),
                 node(MenuKind::kMenuItem, "second", "Second")};
  std::vector<std::string> picked;
  const fw::MenuActivation activate = [&](const std::shared_ptr<MenuNode>& item) {
    picked.push_back(item->id);
  };

  // Not shown yet, and a label no window has.
  EXPECT_FALSE(toolkit.popup(menu, *test.window, fw::PopupPosition{10, 10, true}, activate).has_value());
  // The widget is deleted and set to nullptr, so that no widget carries the label "elsewhere" and
  // the destructor does nothing twice.
  TestWindow other("elsewhere");
  delete other.widget;
  other.widget = nullptr;
  auto unknown = toolkit.popup(menu, *other.window, std::nullopt, activate);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("elsewhere"), std::string::npos);

  test.widget->move(100, 80);
  test.widget->show();
  // The test waits until the window is mapped and exposed, because mapping a popup position to
  // global coordinates needs a placed window.
  ASSERT_TRUE(
      spin_until([&] { return test.widget->isVisible() && test.widget->windowHandle()->isExposed(); }));
  ASSERT_TRUE(toolkit.popup(menu, *test.window, fw::PopupPosition{40, 30, true}, activate).has_value());
  // popup returns before the menu is on screen, so the test waits for Qt to report the menu as the
  // active popup.
  ASSERT_TRUE(spin_until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(
      spin_until([&] { return shown->windowHandle() != nullptr && shown->windowHandle()->isExposed(); }));
  // With the third field true, 40,30 is taken as logical coordinates inside the widget and lands
  // at the widget's own mapping of that point.
  EXPECT_EQ(shown->pos(), test.widget->mapToGlobal(QPoint(40, 30)));

  // The user clicks the second item with the real pointer.
  const QPoint target = shown->mapToGlobal(shown->actionGeometry(shown->actions()[1]).center());
  // The QPointer becomes null once the menu object is deleted, which is how the test sees that a
  // closed menu is freed.
  QPointer<QMenu> watched(shown);
  // xdotool moves and clicks the real X pointer. The 0.2 s pause lets the menu register the hover
  // before the click arrives.
  run_xdotool("mousemove " + std::to_string(target.x()) + " " + std::to_string(target.y()) +
              " sleep 0.2 click 1");
  ASSERT_TRUE(spin_until([&] { return !picked.empty(); }));
  EXPECT_EQ(picked, (std::vector<std::string>{"second"}));
  EXPECT_TRUE(spin_until([&] {
    pump();
    return watched.isNull();
  })) << "a closed context menu is deleted";

  // Physical coordinates are divided by the window's scale.
  ASSERT_TRUE(toolkit.popup(menu, *test.window, fw::PopupPosition{20, 20, false}, activate).has_value());
  ASSERT_TRUE(spin_until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  // Example: at a ratio of 2.0, the physical point 20,20 becomes 10,10. At 1.5, 20/1.5 is 13.33,
  // and the cast truncates it to 13.
  const double scale = test.widget->devicePixelRatioF();
  EXPECT_EQ(shown->pos(),
            test.widget->mapToGlobal(QPoint(static_cast<int>(20 / scale), static_cast<int>(20 / scale))));
  watched = shown;
  run_xdotool("key Escape");
  EXPECT_TRUE(spin_until([&] {
    pump();
    return watched.isNull();
  }));
  EXPECT_EQ(picked.size(), 1u) << "Escape picks nothing";
}

// A real web view is loaded with one input field. Select-all and copy are sent through the
// toolkit, and the clipboard must then hold the field's text.
TEST(QtDesktop, EditingCommandsReachThePage) {
  auto* view = new QWebEngineView();
  TestWindow test("main", view);
  bool loaded = false;
  // loaded becomes true only when the load succeeds, so a failed load runs the wait out to its
  // bound.
  QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  view->setHtml(QStringLiteral("<input id=field value=\"Bonjour l’équipe\" autofocus>"));
  test.widget->show();
  // A longer bound of 60 s is used, because the first web engine start can be slow.
  ASSERT_TRUE(spin_until([&] { return loaded; }, std::chrono::seconds(60)));
  view->setFocus();
  // The field is also focused from the page script, so that select-all acts on its text and not on
  // the page body.
  view->page()->runJavaScript(QStringLiteral("document.getElementById('field').focus()"));

  fw::qt_desktop::QtMenuToolkit toolkit;
  // The clipboard is set to a known other value first, so a copy that does nothing cannot pass on
  // leftover text.
  QApplication::clipboard()->setText(QStringLiteral("avant"));
  ASSERT_TRUE(toolkit.edit(*test.window, fw::EditCommand::kSelectAll).has_value());
  ASSERT_TRUE(toolkit.edit(*test.window, fw::EditCommand::kCopy).has_value());
  // The copy finishes asynchronously in the page, so the clipboard is polled until it changes.
  EXPECT_TRUE(spin_until([] {
    return QApplication::clipboard()->text() == QStringLiteral("Bonjour l’équipe");
  })) << QApplication::clipboard()->text().toStdString();

  // A window without a page has nothing to edit.
  TestWindow plain("splashscreen");
  // The splashscreen widget is a plain QWidget without a web page, so the edit is refused with an
  // error instead of being sent nowhere.
  auto refused = toolkit.edit(*plain.window, fw::EditCommand::kPaste);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("no page"), std::string::npos);
}

TEST(QtDesktop, FullScreenTogglesAndTheAboutBoxIsShownWithoutBlocking) {
  TestWindow test("main");
  test.widget->show();
  fw::qt_desktop::QtMenuToolkit toolkit;
  // Each toggle call returns at once. The window state changes later, so each direction is waited
  // for before the next call.
  ASSERT_TRUE(toolkit.toggle_fullscreen(*test.window).has_value());
  EXPECT_TRUE(spin_until([&] { return test.widget->isFullScreen(); }));
  ASSERT_TRUE(toolkit.toggle_fullscreen(*test.window).has_value());
  EXPECT_TRUE(spin_until([&] { return !test.widget->isFullScreen(); }));

  fw::AboutInfo about;
  // The name holds markup. The title must show it raw, while the body text must show it escaped.
  about.name = "Telvanor <b>Desktop</b>";
  about.version = "1.2.3";
  // This address has a non-web scheme, and it must not become a link.
  about.website = "javascript:alert(1)";
  about.authors = {"Équipe & amis"};
  about.copyright = "© 2026";
  // Returns at once: the box is left to the event loop.
  ASSERT_TRUE(toolkit.show_about(about).has_value());
  QMessageBox* box = nullptr;
  // All top-level widgets are searched for a visible QMessageBox. If there are several, the last
  // one found is used.
  ASSERT_TRUE(spin_until([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QMessageBox*>(widget); found != nullptr && found->isVisible())
        box = found;
    }
    return box != nullptr;
  }));
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Telvanor <b>Desktop</b>"));
  const QString text = box->text();
  // Name and version are joined by one space in the body, with the markup in the name escaped to
  // entities.
  EXPECT_TRUE(text.contains(QStringLiteral("Telvanor &lt;b&gt;Desktop&lt;/b&gt; 1.2.3")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Équipe &amp; amis"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("href"))) << "only web addresses become links";
  QPointer<QMessageBox> watched(box);
  // The box must be deleted after it is closed, or the QPointer below never becomes null.
  box->close();
  EXPECT_TRUE(spin_until([&] {
    pump();
    return watched.isNull();
  }));

  // This is a web address followed by a double quote. A link is made, and the quote is escaped as
  // &quot;, so the whole value stays inside the href attribute.
  about.website = "https://telvanor.example/\"onclick=x";
  ASSERT_TRUE(toolkit.show_about(about).has_value());
  box = nullptr;
  ASSERT_TRUE(spin_until([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QMessageBox*>(widget); found != nullptr && found->isVisible())
        box = found;
    }
    return box != nullptr;
  }));
  EXPECT_TRUE(box->text().contains(QStringLiteral("href=\"https://telvanor.example/&quot;onclick=x\"")))
      << box->text().toStdString();
  // The second box is closed and events are pumped, so no visible box is left for later tests.
  box->close();
  pump();
}

TEST(QtDesktop, TrayIconsFollowTheirMenuModelAndRefuseWhatTheyCannotShow) {
  fw::qt_desktop::QtTrayToolkit toolkit;
  // A tray id with a space and a slash is accepted.
  auto made = toolkit.create("main tray/1");
  ASSERT_TRUE(made.has_value()) << made.error();
  auto& tray = **made;
  auto menu = std::make_shared<MenuNode>(MenuKind::kMenu);
  menu->items.push_back(node(MenuKind::kMenuItem, "show", "Afficher"));
  std::vector<std::string> picked;
  ASSERT_TRUE(tray.set_menu(menu, [&](const std::shared_ptr<MenuNode>& item) { picked.push_back(item->id); })
                  .has_value());
  // A 2 by 1 icon needs 2*1*4 = 8 bytes and gets exactly 8. The 2 by 2 icon after it needs 16 but
  // gets 3, so it is refused.
  ASSERT_TRUE(tray.set_icon(fw::Icon{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}).has_value());
  EXPECT_FALSE(tray.set_icon(fw::Icon{2, 2, {1, 2, 3}}).has_value()) << "pixels that do not fill the icon";
  EXPECT_TRUE(tray.set_tooltip(std::string("Telvanor Desktop")).has_value());
  // std::nullopt clears the tooltip and counts as success.
  EXPECT_TRUE(tray.set_tooltip(std::nullopt).has_value());
  // A non-empty title is refused with kQtTrayNoTitle. No title and an empty title both succeed,
  // since there is nothing to show.
  EXPECT_EQ(tray.set_title(std::string("3")).error(), fw::qt_desktop::kQtTrayNoTitle);
  EXPECT_TRUE(tray.set_title(std::nullopt).has_value());
  EXPECT_TRUE(tray.set_title(std::string()).has_value());
  EXPECT_TRUE(tray.set_show_menu_on_left_click(false).has_value());
  EXPECT_TRUE(tray.set_visible(false).has_value());
  EXPECT_TRUE(tray.set_visible(true).has_value());
  // A relative path is refused. An absolute path is accepted, and the directory is created.
  EXPECT_FALSE(tray.set_temp_dir_path(std::string("relative/icons")).has_value());
  // The process id keeps the directory name apart from other test processes running at the same
  // time.
  const auto folder = std::filesystem::temp_directory_path() / ("qt-tray-" + std::to_string(getpid()));
  EXPECT_TRUE(tray.set_temp_dir_path(folder.string()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::remove_all(folder);

  // Two changes in a row redraw the menu once the loop is back.
  menu->items.push_back(node(MenuKind::kMenuItem, "quit", "Quitter"));
  tray.menu_changed();
  tray.menu_changed();
  pump();
  // The tray is destroyed while the redraw queued by menu_changed may still be pending.
  made->reset();
  pump();  // a queued redraw of a removed tray does nothing
}

}  // namespace

int main(int argc, char** argv) {
  // Chromium cannot run its sandbox as root.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // This attribute must be set before the QApplication is constructed, which the web view test
  // needs.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests (at build time) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The QApplication is built only after InitGoogleTest has removed gtest's own flags from argc
  // and argv.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
