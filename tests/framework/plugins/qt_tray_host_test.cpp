// Needs the X display in $DISPLAY. A panel's side of the status-notifier
// protocol on a private session bus: the test hosts the watcher that tray
// icons register with, then reads the icon, tooltip and menu that the panel
// would show and clicks a menu item as the panel does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMenu>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "framework/qt_desktop/qt_tray.hpp"

namespace {

using fw::MenuKind;
using fw::MenuNode;

// The tray looks for the watcher under this well-known name, interface and path.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The watcher a panel runs: it takes registrations and says a host is there.
class Watcher final : public QDBusVirtualObject {
 public:
  // Introspection is answered in handleMessage with fixed XML, so this override returns nothing.
  QString introspect(const QString&) const override { return {}; }

  // Each message this object understands gets a reply here. Any other message returns false and is
  // left unhandled by this object.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Introspectable")) {
      connection.send(message.createReply(QString::fromLatin1(kIntrospection)));
      return true;
    }
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") && member == "Get") {
      // Argument 0 of Get is the interface name and is ignored here. Argument 1 is the property
      // name, and an unknown name returns an empty QVariant.
      connection.send(message.createReply(
          QVariant::fromValue(QDBusVariant(property(message.arguments().value(1).toString())))));
      return true;
    }
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") && member == "GetAll") {
      // GetAll always returns the same three properties, whatever interface was asked for.
      QVariantMap all;
      for (const char* name :
           {"IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems"})
        all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
      connection.send(message.createReply(all));
      return true;
    }
    if (message.interface() == kWatcherInterface && member == "RegisterStatusNotifierItem") {
      QString item = message.arguments().value(0).toString();
      // Items may register by path alone; the sender is then their service.
      if (item.startsWith(QLatin1Char('/'))) item = message.service();
      {
        // The list is written on the host thread and read from the test's main thread, so every
        // access holds the mutex.
        std::lock_guard lock(mutex_);
        // A service that registers twice is added twice. The test only reads the first entry.
        items_.push_back(item);
      }
      connection.send(message.createReply());
      return true;
    }
    // Host registration is only acknowledged, and nothing is stored, since property() always
    // reports a host as registered.
    if (message.interface() == kWatcherInterface && member == "RegisterStatusNotifierHost") {
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

  // Returns a copy made under the lock, so the caller never sees the list while it is being
  // changed.
  QStringList items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  // These answers are fixed: a host is always present and the protocol version is 0, so a tray
  // that checks for a panel finds one.
  QVariant property(const QString& name) const {
    if (name == "IsStatusNotifierHostRegistered") return true;
    if (name == "ProtocolVersion") return 0;
    if (name == "RegisteredStatusNotifierItems") return items();
    return {};
  }

  // This XML is served for Introspectable calls. It declares signals, but this class never sends
  // any of them.
  static constexpr const char* kIntrospection = R"(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)";

  // The mutex is mutable, so the const items() can lock it.
  mutable std::mutex mutex_;
  QStringList items_;
};

// A session bus of the test's own, so that no other test's tray meets our watcher.
struct PrivateBus {
  // pid stays -1 until fork succeeds, and the destructor skips any pid that is not positive.
  pid_t pid = -1;
  std::string address;

  // Forks a dbus-daemon and reads the first line of its standard output, which is the new bus
  // address.
  bool start() {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      // The child's stdout becomes the write end of the pipe, so --print-address=1 writes the
      // address into the pipe.
      dup2(out[1], STDOUT_FILENO);
      // Its notes on resource limits are of no interest here.
      if (FILE* null = freopen("/dev/null", "w", stderr); null == nullptr) _exit(126);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             static_cast<char*>(nullptr));
      // This line runs only if exec fails. The parent then reads end-of-file and start returns
      // false.
      _exit(127);
    }
    // The parent closes its copy of the write end. Without that, fgets would never see end-of-file
    // if the daemon died, and would block.
    close(out[1]);
    char line[512] = {};
    FILE* from = fdopen(out[0], "r");
    // fgets reads at most one line of 511 bytes, which is enough for the address.
    const bool read = from != nullptr && fgets(line, sizeof line, from) != nullptr;
    if (from != nullptr) fclose(from);
    address = line;
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    return read && !address.empty();
  }

  // SIGTERM stops the daemon, and waitpid reaps it, so no zombie process outlives the test binary.
  ~PrivateBus() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Both are set in main before any test runs, and they are read by the helpers and the test.
PrivateBus* g_bus = nullptr;
Watcher* g_watcher = nullptr;

bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Calls the tray's side over the panel's own connection without blocking the
// loop that serves it.
QDBusMessage call_panel_side(const QDBusMessage& message) {
  // connectToBus with the name "panel" returns the same named connection on later calls. Calls
  // made through it come from a bus name that is not the tray's own.
  QDBusConnection panel = QDBusConnection::connectToBus(QString::fromStdString(g_bus->address), "panel");
  // The tray's object is served on this main thread, so a blocking call would wait on itself. An
  // async call with a 10 s timeout, polled with processEvents, lets the tray answer.
  QDBusPendingCall pending = panel.asyncCall(message, 10000);
  EXPECT_TRUE(spin_until([&] { return pending.isFinished(); }));
  // After a timeout or a failure, this is an error reply, which the caller checks.
  return pending.reply();
}

QVariant item_property(const QString& service, const QString& name) {
  auto message = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                "org.freedesktop.DBus.Properties", "Get");
  message << QStringLiteral("org.kde.StatusNotifierItem") << name;
  const QDBusMessage reply = call_panel_side(message);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
      << name.toStdString() << ": " << reply.errorMessage().toStdString();
  // On an error reply, argument 0 is missing, and the result is an empty QVariant.
  return reply.arguments().value(0).value<QDBusVariant>().variant();
}

struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray argb;  // big-endian ARGB32, as the protocol carries it
};

// Reads the a(iiay) signature: an array of (width, height, bytes) structures.
std::vector<Pixmap> pixmaps_of(const QDBusArgument& argument) {
  std::vector<Pixmap> out;
  argument.beginArray();
  while (!argument.atEnd()) {
    Pixmap pixmap;
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    out.push_back(pixmap);
  }
  argument.endArray();
  return out;
}

struct LayoutItem {
  int id = 0;
  QVariantMap properties;
  std::vector<LayoutItem> children;
};

// Reads one (ia{sv}av) node: an id, its properties, then each child as a variant that wraps the
// same structure, parsed recursively.
LayoutItem layout_of(const QDBusArgument& argument) {
  LayoutItem item;
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    item.children.push_back(layout_of(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();
  return item;
}

LayoutItem menu_layout(const QString& service, const QString& path) {
  auto message = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "GetLayout");
  // The arguments are parent id 0, the root; depth -1, all levels; and an empty property list,
  // meaning all properties.
  message << 0 << -1 << QStringList();
  const QDBusMessage reply = call_panel_side(message);
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  // Argument 0 of the reply is the layout revision, and argument 1 is the layout tree.
  return layout_of(reply.arguments().value(1).value<QDBusArgument>());
}

std::shared_ptr<MenuNode> node(MenuKind kind, std::string id, std::string text) {
  auto made = std::make_shared<MenuNode>(kind);
  made->id = std::move(id);
  made->text = std::move(text);
  return made;
}

// Only the direct children are listed, not deeper levels.
QStringList labels_of(const LayoutItem& menu) {
  QStringList labels;
  for (const auto& child : menu.children) labels << child.properties.value("label").toString();
  return labels;
}

// The test plays the panel against a real tray: it reads the icon, tooltip and menu over the bus,
// changes the model, clicks a menu item and activates the icon, then hides the tray.
TEST(QtTrayHost, ThePanelSeesTheIconTooltipAndMenuAndItsClicksReachTheModel) {
  fw::qt_desktop::QtTrayToolkit toolkit;
  auto made = toolkit.create("main-tray");
  ASSERT_TRUE(made.has_value()) << made.error();
  auto& tray = **made;
  auto menu = std::make_shared<MenuNode>(MenuKind::kMenu);
  menu->items = {node(MenuKind::kMenuItem, "show", "Afficher"), node(MenuKind::kMenuItem, "quit", "Quitter")};
  std::vector<std::string> picked;
  ASSERT_TRUE(tray.set_menu(menu, [&](const std::shared_ptr<MenuNode>& item) { picked.push_back(item->id); })
                  .has_value());
  ASSERT_TRUE(tray.set_tooltip(std::string("Telvanor Desktop")).has_value());
  EXPECT_TRUE(g_watcher->items().isEmpty()) << "an icon without an image is not shown";

  // Red, half-transparent blue; green, grey.
  ASSERT_TRUE(tray.set_icon(fw::Icon{2, 2, {255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 255, 90, 90, 90, 255}})
                  .has_value());
  // The tray registers once it has an icon, and it does so asynchronously, so the test polls the
  // watcher.
  ASSERT_TRUE(spin_until([] { return !g_watcher->items().isEmpty(); })) << "the icon never registered";
  const QString service = g_watcher->items().front();

  const auto pixmaps = pixmaps_of(item_property(service, "IconPixmap").value<QDBusArgument>());
  ASSERT_FALSE(pixmaps.empty());
  bool found = false;
  for (const auto& pixmap : pixmaps) {
    // The tray may offer several sizes. Only the pixmap at the given 2 by 2 size is compared with
    // the expected bytes.
    if (pixmap.width != 2 || pixmap.height != 2) continue;
    found = true;
    EXPECT_EQ(pixmap.argb.toHex(), QByteArray("ffff0000800000ffff00ff00ff5a5a5a"));
  }
  EXPECT_TRUE(found) << "no pixmap at the icon's own size";

  // ToolTip has the form (s a(iiay) s s): icon name, pixmaps, title and text. The pixmaps are read
  // and dropped to reach the title.
  const QDBusArgument tooltip = item_property(service, "ToolTip").value<QDBusArgument>();
  QString icon_name, title, text;
  tooltip.beginStructure();
  tooltip >> icon_name;
  (void)pixmaps_of(tooltip);
  tooltip >> title >> text;
  tooltip.endStructure();
  EXPECT_EQ(title, QStringLiteral("Telvanor Desktop"));

  const QString menu_path = item_property(service, "Menu").value<QDBusObjectPath>().path();
  ASSERT_FALSE(menu_path.isEmpty());
  LayoutItem layout = menu_layout(service, menu_path);
  EXPECT_EQ(labels_of(layout), (QStringList{"Afficher", "Quitter"}));

  // The model changes: the panel sees the new items once the loop is back.
  menu->items.push_back(node(MenuKind::kCheck, "mute", "Muet"));
  tray.menu_changed();
  // The redraw is queued, so the layout is polled until it has three labels.
  ASSERT_TRUE(spin_until([&] { return labels_of(menu_layout(service, menu_path)).size() == 3; }));
  layout = menu_layout(service, menu_path);
  EXPECT_EQ(labels_of(layout), (QStringList{"Afficher", "Quitter", "Muet"}));
  // A check item is shown to the panel with toggle-type checkmark.
  EXPECT_EQ(layout.children[2].properties.value("toggle-type").toString(), QStringLiteral("checkmark"));

  // The panel clicks "Quitter".
  auto click = QDBusMessage::createMethodCall(service, menu_path, "com.canonical.dbusmenu", "Event");
  // The Event arguments are the item id, the event name, an empty variant as data, and a timestamp
  // of 0.
  click << layout.children[1].id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString()))
        << 0u;
  // The reply is not checked. What counts is that the click reaches the callback, which the next
  // line waits for.
  call_panel_side(click);
  ASSERT_TRUE(spin_until([&] { return !picked.empty(); }));
  EXPECT_EQ(picked, (std::vector<std::string>{"quit"}));

  // A left click on the icon opens the menu unless the page said otherwise.
  auto activate = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                                 "Activate");
  // The two numbers are the x and y screen position that the panel passes with the click.
  activate << 50 << 50;
  call_panel_side(activate);
  ASSERT_TRUE(spin_until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
  auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  EXPECT_EQ(shown->actions().size(), 3);
  // The menu is closed before the setting changes, so the next check starts with no popup open.
  shown->close();
  ASSERT_TRUE(spin_until([] { return QApplication::activePopupWidget() == nullptr; }));
  ASSERT_TRUE(tray.set_show_menu_on_left_click(false).has_value());
  call_panel_side(activate);
  // There is no event to wait for when nothing should appear, so the loop runs a fixed 20 passes
  // of up to 10 ms before checking.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  // Hidden: the item leaves the bus.
  ASSERT_TRUE(tray.set_visible(false).has_value());
  QDBusConnection panel = QDBusConnection::connectToBus(QString::fromStdString(g_bus->address), "panel");
  // A hidden tray drops its bus name, which the panel's connection checks.
  EXPECT_TRUE(spin_until([&] { return !panel.interface()->isServiceRegistered(service).value(); }));
  made->reset();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no bus and no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  PrivateBus bus;
  if (!bus.start()) {
    std::fprintf(stderr, "cannot start a private session bus (dbus-daemon)\n");
    return 1;
  }
  g_bus = &bus;
  // Overwrite is 1, so the tray's default session connection reaches the private bus, not the
  // user's own bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  QApplication app(argc, argv);
  // The panel's watcher is served on its own connection and thread: the tray's
  // checks are blocking calls from the main thread.
  QThread host;
  // The thread is started first, so the watcher has a running event loop once it is moved there.
  host.start();
  Watcher watcher;
  watcher.moveToThread(&host);
  g_watcher = &watcher;
  // The watcher has a named connection of its own to the private bus, and it takes the watcher's
  // well-known service name on it.
  QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "watcher");
  if (!connection.registerService(kWatcherService) ||
      !connection.registerVirtualObject(kWatcherPath, &watcher)) {
    std::fprintf(stderr, "cannot serve the status-notifier watcher\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  // The object is unregistered before the thread stops and before the watcher, declared after
  // host, is destroyed.
  connection.unregisterObject(kWatcherPath);
  host.quit();
  host.wait();
  return result;
}
