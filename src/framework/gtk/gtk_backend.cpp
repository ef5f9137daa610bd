#include "framework/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "framework/context.hpp"
#include "framework/display_retry.hpp"
#include "framework/gtk/app_scheme.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/gtk/main_loop.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/top_frame_filter.hpp"
#include "framework/webview_backend.hpp"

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

class GtkBackend final : public WebviewBackend<gtk::GtkNativeWindow> {
 public:
  explicit GtkBackend(GtkBackendOptions options) : options_(std::move(options)) {
    if (!options_.open_external) options_.open_external = open_with_desktop;
  }

  ~GtkBackend() override {
    control_.reset();
    scheme_.reset();
    if (top_frame_filter_ != nullptr) webkit_user_content_filter_unref(top_frame_filter_);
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
    // GTK opens the display again on each call; a refusal may be a busy server.
    if (!connect_with_retries([](bool) { return gtk_init_check(nullptr, nullptr) != FALSE; })) {
      const char* display = std::getenv("DISPLAY");
      return std::unexpected("cannot open the display " + std::string(display != nullptr ? display : "") +
                             ": the X server refused the connection or cannot be reached");
    }
    if (!window_class.empty()) gdk_set_program_class(window_class.c_str());
    main_thread_ = std::this_thread::get_id();
    host_ = &host;
    web_context_ = make_web_context(host.context().config.identifier);
    scheme_ = std::make_unique<gtk::AppScheme>(web_context_, host.context().assets);
    auto filter = gtk::make_top_frame_filter(page_origin(host.context().config));
    if (!filter) return std::unexpected(filter.error());
    top_frame_filter_ = *filter;
    return open_control_channel();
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

  // ControlTarget
  std::string backend_name() const override { return "gtk"; }

 private:
  OpResult<std::shared_ptr<gtk::GtkNativeWindow>> open_window(const WindowConfig& config) override {
    return gtk::GtkNativeWindow::create(config,
                                        {host_, web_context_, top_frame_filter_, options_.open_external});
  }

  int run_loop() override {
    gtk_main();
    return exit_code();
  }
  void stop_loop(int) override { gtk_main_quit(); }

  GtkBackendOptions options_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<gtk::AppScheme> scheme_;
  WebKitUserContentFilter* top_frame_filter_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend() {
  return make_gtk_backend(GtkBackendOptions{});
}

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace fw
