#include "framework/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "framework/context.hpp"
#include "framework/gtk/app_scheme.hpp"
#include "framework/gtk/control_channel.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/gtk/main_loop.hpp"
#include "framework/gtk/monitors.hpp"

namespace fw {
namespace {

void open_with_desktop(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(),
                 error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
  }
}

// Persistent storage (the pages' local storage) lives under the
// application's identifier; without one nothing is kept.
WebKitWebContext* make_web_context(const std::string& identifier) {
  WebKitWebsiteDataManager* data = nullptr;
  if (identifier.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
    data = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir,
                                           nullptr);
    g_free(data_dir);
    g_free(cache_dir);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {
    if (!options_.open_external) options_.open_external = open_with_desktop;
  }

  ~GtkBackend() override {
    control_.reset();
    scheme_.reset();
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  OpResult<> initialize(BackendHost& host) override {
    // A hidden window's page is laid out offscreen and its view moves into the
    // real window when first shown. Pages drawn through DMA-BUF surfaces stay
    // blank after that move (seen without a GPU), so the web processes, which
    // inherit our environment, draw through shared memory instead. A value the
    // user set is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Every window's WM_CLASS (instance and class), which ties the windows to
    // the application's desktop entry for docks and taskbars.
    // GDK derives the class from the program name at start-up (capitalised),
    // so the class is set once GTK is up, before any window exists.
    const std::string window_class = desktop_window_class(host.context().config);
    if (!window_class.empty()) g_set_prgname(window_class.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    if (!window_class.empty()) gdk_set_program_class(window_class.c_str());
    main_thread_ = std::this_thread::get_id();
    host_ = &host;
    web_context_ = make_web_context(host.context().config.identifier);
    scheme_ = std::make_unique<gtk::AppScheme>(web_context_, host.context().assets);
    if (const char* path = std::getenv(kTestControlSocketVariable); path != nullptr && *path != '\0') {
      auto control = gtk::ControlChannel::open(
          path, [this](std::string_view label) { return find_window(label); },
          [this] { return live_windows(); });
      if (!control) return std::unexpected(control.error());
      control_ = std::move(*control);
    }
    return {};
  }

  OpResult<std::shared_ptr<NativeWindow>> create_window(const WindowConfig& config) override {
    if (host_ == nullptr) return std::unexpected(std::string("the backend is not initialised"));
    if (find_window(config.label)) return std::unexpected("a window labelled " + config.label + " exists");
    auto window = gtk::GtkNativeWindow::create(config, {host_, web_context_, options_.open_external});
    if (!window) return std::unexpected(window.error());
    windows_[config.label] = *window;
    return std::shared_ptr<NativeWindow>(*window);
  }

  int run() override {
    if (!quit_requested_) {
      running_ = true;
      gtk_main();
      running_ = false;
    }
    quit_requested_ = false;
    return exit_code_;
  }

  void quit(int exit_code) override {
    if (!on_main_thread()) {
      post([this, exit_code] { quit(exit_code); });
      return;
    }
    exit_code_ = exit_code;
    if (running_) {
      gtk_main_quit();
    } else {
      quit_requested_ = true;  // run() returns at once
    }
  }

  void post(std::function<void()> task) override { gtk::post_to_main(std::move(task)); }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  OpResult<std::vector<MonitorInfo>> monitors() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    return gtk::all_monitors(display);
  }

  OpResult<std::optional<MonitorInfo>> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    return gtk::primary_monitor(display);
  }

  OpResult<PhysicalPosition> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::unexpected(std::string("no display"));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("no pointer"));
    GdkScreen* screen = nullptr;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    int scale = 1;
    if (screen != nullptr) scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
    return PhysicalPosition{x * scale, y * scale};
  }

 private:
  std::shared_ptr<gtk::GtkNativeWindow> find_window(std::string_view label) {
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return nullptr;
    auto window = found->second.lock();
    if (!window || window->gtk_window() == nullptr) {
      windows_.erase(found);
      return nullptr;
    }
    return window;
  }

  std::vector<std::shared_ptr<gtk::GtkNativeWindow>> live_windows() {
    std::vector<std::shared_ptr<gtk::GtkNativeWindow>> list;
    for (auto it = windows_.begin(); it != windows_.end();) {
      auto window = it->second.lock();
      if (!window || window->gtk_window() == nullptr) {
        it = windows_.erase(it);
        continue;
      }
      list.push_back(std::move(window));
      ++it;
    }
    return list;
  }

  GtkBackendOptions options_;
  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<gtk::AppScheme> scheme_;
  std::unique_ptr<gtk::ControlChannel> control_;
  std::map<std::string, std::weak_ptr<gtk::GtkNativeWindow>> windows_;  // main thread only
  bool running_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() {
  return make_gtk_backend(GtkBackendOptions{});
}

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace fw
