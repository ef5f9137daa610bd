#include "framework/session_bus/launcher_entry.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace fw {
namespace {

constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kSignal = "Update";

// Without an address or the user's bus socket, GLib would try to start a bus
// of its own (autolaunch): never do that for a badge.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime != nullptr && *runtime == '/' &&
         std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

// The object path that launcher-entry senders use, ending in the entry's name with
// every character that a path may not hold turned into "_".
std::string object_path(const std::string& app_uri) {
  std::string path = "/com/canonical/unity/launcherentry/";
  for (char c : app_uri.substr(app_uri.find("://") == std::string::npos ? 0 : app_uri.find("://") + 3)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    path.push_back(plain ? c : '_');
  }
  return path;
}

class LauncherEntryBadges final : public BadgeSender {
 public:
  ~LauncherEntryBadges() override {
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  OpResult<> update(const std::string& app_uri, std::optional<std::int64_t> count) override {
    GDBusConnection* bus = connection();
    if (bus == nullptr) return {};  // no session bus: no dock to tell
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    GError* error = nullptr;
    const bool sent =
        g_dbus_connection_emit_signal(bus, nullptr, object_path(app_uri).c_str(), kInterface, kSignal,
                                      g_variant_new("(sa{sv})", app_uri.c_str(), &properties), &error);
    if (!sent) {
      std::string text = error != nullptr ? error->message : "signal not sent";
      g_clear_error(&error);
      return std::unexpected(text);
    }
    // Out at once rather than whenever the bus thread gets to it.
    g_dbus_connection_flush(bus, nullptr, nullptr, nullptr);
    return {};
  }

 private:
  // Connected on first use and kept; a bus that cannot be reached is tried
  // again next time.
  GDBusConnection* connection() {
    std::lock_guard hold(mutex_);
    if (bus_ != nullptr && !g_dbus_connection_is_closed(bus_)) return bus_;
    if (bus_ != nullptr) g_clear_object(&bus_);
    if (!session_bus_known()) return nullptr;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    return bus_;
  }

  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::shared_ptr<BadgeSender> make_launcher_entry_badges() {
  return std::make_shared<LauncherEntryBadges>();
}

}  // namespace fw
