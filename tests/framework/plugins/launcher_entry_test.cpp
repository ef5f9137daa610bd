// Badge counts as a dock receives them: the launcher-entry signal on a private
// session bus, sent by the page's set_badge_count through the window plugin.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "framework/session_bus/launcher_entry.hpp"
#include "plugin_fixture.hpp"

namespace plugins_test {
namespace {

using fw::Json;

// A dbus-daemon of the test's own; its address goes into the environment
// before anything in this process connects to a session bus.
class PrivateBus {
 public:
  // Forks a dbus-daemon whose stdout is the pipe, and reads the address it prints there; if any
  // step fails, the address stays empty, which the fixture asserts against.
  PrivateBus() {
    int out[2];
    // A failed pipe leaves pid_ at -1, so the destructor signals nothing.
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // In the child, stdout becomes the pipe's write end for --print-address=1; 127 is the exit
    // status if exec fails.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char buffer[512];
    std::string line;
    ssize_t got = 0;
    // Reads in chunks until a newline arrives or the pipe reaches end of file or an error.
    while (line.find('\n') == std::string::npos && (got = ::read(out[0], buffer, sizeof buffer)) > 0) {
      line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    // Only the first line is the address; a daemon that died before printing one leaves it empty.
    if (line.find('\n') != std::string::npos) address_ = line.substr(0, line.find('\n'));
  }
  ~PrivateBus() {
    // Only a forked child is stopped and reaped.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// One received signal; count and visible stay empty when the signal lacks those properties.
struct Update {
  std::string sender_path;
  std::string app_uri;
  std::optional<std::int64_t> count;
  std::optional<bool> visible;
};

// A dock's side: subscribed to every launcher-entry update on the bus.
class Dock {
 public:
  // The dock's own main context is made the thread default while connecting and subscribing, so
  // its signals are dispatched only when next() runs that context and never by the app's main
  // loop.
  explicit Dock(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // Connects to the private bus as a message-bus client; the error is dropped, and connected()
    // reports the outcome instead.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (bus_ != nullptr) {
      // A null sender and path match updates from any sender at any object path.
      subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, "com.canonical.Unity.LauncherEntry",
                                                         "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &Dock::received, this, nullptr);
      // The subscription is in place once the bus has answered a call after it.
      GVariant* id = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (id != nullptr) g_variant_unref(id);
    }
    g_main_context_pop_thread_default(context_);
  }
  // Pending dispatches on the private context are drained before it is released.
  ~Dock() {
    if (bus_ != nullptr) {
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_object_unref(bus_);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_unref(context_);
  }
  bool connected() const { return bus_ != nullptr; }

  // The next update, waiting a generous while for it.
  std::optional<Update> next() {
    // Polls its own context every 2 ms for up to ten seconds and returns updates in the order they
    // arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (updates_.empty() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(context_, FALSE);
      g_usleep(2000);
    }
    if (updates_.empty()) return std::nullopt;
    Update first = updates_.front();
    updates_.erase(updates_.begin());
    return first;
  }

 private:
  // Signal callback; the last argument is the Dock passed at subscription.
  static void received(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    Update update{path, {}, std::nullopt, std::nullopt};
    // A signal with another signature is dropped before any unpacking.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) return;
    const gchar* uri = nullptr;
    GVariant* properties = nullptr;
    // &s borrows the string from the parameters, while @a{sv} gives a new reference that is
    // released below.
    g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
    update.app_uri = uri;
    gint64 count = 0;
    gboolean visible = FALSE;
    // count is read as a signed 64-bit integer and count-visible as a boolean; a missing key
    // leaves the field empty.
    if (g_variant_lookup(properties, "count", "x", &count)) update.count = count;
    if (g_variant_lookup(properties, "count-visible", "b", &visible)) update.visible = visible != FALSE;
    g_variant_unref(properties);
    static_cast<Dock*>(self)->updates_.push_back(update);
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::vector<Update> updates_;
};

class LauncherBadge : public PluginFixture {
 protected:
  void SetUp() override {
    // The bus member already exists here, since members are built before SetUp runs.
    ASSERT_FALSE(bus_.address().empty()) << "cannot start dbus-daemon";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    fw::DesktopServices services{nullptr, fw::DirectoryEnvironment{}};
    services.badges = fw::make_launcher_entry_badges();
    build(std::move(services));
  }
  PrivateBus bus_;
};

TEST_F(LauncherBadge, TheSignalCarriesTheCountForTheApplicationsEntry) {
  Dock dock(bus_.address());
  ASSERT_TRUE(dock.connected());
  const std::string uri = "application://" + config::app_config().identifier + ".desktop";
  struct Case {
    Json count;
    std::int64_t sent;
    bool visible;
  };
  // Each count becomes the value sent and its visibility: 7 → 7 shown, 0 → 0 shown, a value past
  // 32 bits → sent whole, null → 0 hidden.
  const Case cases[] = {
      {7, 7, true}, {0, 0, true}, {123456789012LL, 123456789012LL, true}, {nullptr, 0, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(ok("plugin:window|set_badge_count", {{"label", "main"}, {"count", c.count}}), Json(nullptr));
    auto update = dock.next();
    ASSERT_TRUE(update.has_value()) << "no update for " << c.count.dump();
    EXPECT_EQ(update->app_uri, uri);
    EXPECT_EQ(update->count, c.sent);
    EXPECT_EQ(update->visible, c.visible);
    // The signal comes from a valid D-Bus object path.
    EXPECT_TRUE(g_variant_is_object_path(update->sender_path.c_str())) << update->sender_path;
  }
}

TEST_F(LauncherBadge, SucceedsWhenNoDockListens) {
  // Nothing subscribes to the signal, and the call still returns null.
  EXPECT_EQ(ok("plugin:window|set_badge_count", {{"label", "main"}, {"count", 2}}), Json(nullptr));
}

// No session bus at all, as in a minimal session: the call still succeeds
// (and starts no bus of its own).
TEST(LauncherBadgeWithoutBus, SucceedsAndStartsNothing) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
  auto badges = fw::make_launcher_entry_badges();
  // Both a count and a cleared badge succeed with no bus.
  EXPECT_TRUE(badges->update("application://x.desktop", 4).has_value());
  EXPECT_TRUE(badges->update("application://x.desktop", std::nullopt).has_value());
}

}  // namespace
}  // namespace plugins_test
