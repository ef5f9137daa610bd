/*
 * Builds and drives one native GTK toplevel window that holds a WebKit view for the framework's
 * window layer. `create` builds the widgets, starts loading the page and shows the window if
 * configured visible. A hidden window keeps its view in an offscreen window, so the page is laid
 * out before it is shown; `show` moves the view into the real window. Three signal handlers feed
 * back into the object. Destroy clears the widget pointers and reports, delete only reports a
 * close request, and window-state caches the flags that several queries read. Operations and
 * queries first check `alive()` or go through `when_alive`, then act on `window_`.
 */
#include "framework/gtk/gtk_window.hpp"

#include <gdk/gdkx.h>

#include <cstring>
#include <utility>

#include "framework/context.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/webview_content.hpp"

namespace fw::gtk {
namespace {

// A 32×32 icon gives a pixbuf with 8-bit RGBA and a row stride of 32 × 4 = 128 bytes; an icon that
// is not whole gives no pixbuf.
GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
  if (!icon.whole()) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  // The pixbuf keeps its own reference to the bytes, so this one can be dropped.
  g_bytes_unref(bytes);
  return pixbuf;
}

// Whether the window manager handles the state `hint` (a display that is
// not X11 is trusted with it).
bool window_manager_supports(GtkWidget* widget, const char* hint) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  if (!GDK_IS_X11_SCREEN(screen)) return true;
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(hint));
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(const WindowConfig& config, WindowServices services)
    : WebviewWindow(config, std::move(services)) {}

OpResult<std::shared_ptr<GtkNativeWindow>> GtkNativeWindow::create(const WindowConfig& config,
                                                                   WindowServices services) {
  // The constructor is private, so `new` is used; a shared_ptr is needed because the signal
  // handlers call shared_from_this.
  std::shared_ptr<GtkNativeWindow> window(new GtkNativeWindow(config, std::move(services)));
  // On failure the half-built window is released here and its destructor destroys whatever widgets
  // build created.
  if (auto built = window->build(); !built) return std::unexpected(built.error());
  window->load_page();
  // Shown only after the page load has begun; a hidden window stays hidden until show() adopts its
  // view.
  if (config.visible) gtk_widget_show(GTK_WIDGET(window->window_));
  return window;
}

OpResult<> GtkNativeWindow::build() {
  const BackendHost& host = *services_.host;
  // Page content is built before any widget, so a failure here leaves nothing to destroy.
  if (auto content = build_page_content(); !content) return content;

  GdkVisual* rgba_visual = nullptr;
  // The RGBA visual is checked before the window exists, so a screen without one fails without
  // creating widgets.
  if (config_.transparent) {
    rgba_visual = gdk_screen_get_rgba_visual(gdk_screen_get_default());
    if (rgba_visual == nullptr) {
      return std::unexpected(std::string("the screen offers no visual with an alpha channel"));
    }
  }
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  build_page_view();

  const int width = window_units(config_.width);
  const int height = window_units(config_.height);
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, width, height);
  // Hints are set only when either minimum is given; a missing one becomes 0.
  if (config_.min_width || config_.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = window_units(config_.min_width.value_or(0));
    geometry.min_height = window_units(config_.min_height.value_or(0));
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, config_.resizable);
  // A window that cannot be resized takes its content's requested size.
  if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  // An undecorated window has no frame and so no shadow; a decorated one is
  // framed by the window manager. Whether it may be minimised or maximised is
  // the window manager's too: GTK offers only the close button's hint.
  gtk_window_set_decorated(window_, config_.decorations);
  // `closable` only controls whether the window manager offers a close button.
  gtk_window_set_deletable(window_, config_.closable);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar);
  // Pager and taskbar hints follow one setting, as in set_skip_taskbar.
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar);
  gtk_window_set_accept_focus(window_, config_.focusable);
  // Focus on map is requested only when the window wants focus and is allowed to take it.
  gtk_window_set_focus_on_map(window_, config_.focus && config_.focusable);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  if (config_.transparent) {
    // The RGBA visual plus app-paintable stops GTK from filling the window's background, and the
    // cleared view background lets page transparency reach the desktop.
    gtk_widget_set_visual(GTK_WIDGET(window_), rgba_visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (GdkPixbuf* icon = pixbuf_from_icon(host.context().default_icon)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }

  if (!config_.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // A visible window holds the view directly. A hidden one lays the view out in an offscreen
  // window at the configured size until adopt_view moves it.
  if (config_.visible) {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  } else {
    offscreen_ = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
    gtk_widget_show(offscreen_);
  }

  // The handlers receive a raw `this`; the destructor and on_destroy disconnect them before the
  // object goes away.
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkNativeWindow::on_window_state), this);
  connect_page_signals();
  return {};
}

void GtkNativeWindow::adopt_view() {
  if (offscreen_ == nullptr) return;
  // Removing the view from its container drops the container's reference, so this extra reference
  // keeps the view alive until it is re-added.
  g_object_ref(view_);
  gtk_container_remove(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
  // Resizable windows drop the fixed request so the view follows the window; a non-resizable one
  // keeps the size from build.
  if (config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(view_);
  // Clearing offscreen_ makes later show() calls skip the move.
  gtk_widget_destroy(offscreen_);
  offscreen_ = nullptr;
}

GtkNativeWindow::~GtkNativeWindow() {
  if (content_ != nullptr) {
    // Handlers are disconnected first, so no page signal reaches a half-destroyed object.
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeHandler);
  }
  if (window_ != nullptr) {
    // Disconnecting the window's handlers keeps on_destroy, which calls shared_from_this, from
    // running while the object is being destroyed.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (offscreen_ != nullptr) gtk_widget_destroy(offscreen_);
  if (content_ != nullptr) g_object_unref(content_);
}

// ---- window signals ---------------------------------------------------------

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  // The host drops its handle on this window; keep it alive until we return.
  std::shared_ptr<GtkNativeWindow> keep = self->shared_from_this();
  // The widgets are being torn down by GTK. Dropping the handlers and nulling the pointers keeps
  // the destructor from destroying or disconnecting them again.
  g_signal_handlers_disconnect_by_data(self->content_, self);
  g_signal_handlers_disconnect_by_data(self->view_, self);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->offscreen_ != nullptr) {
    GtkWidget* offscreen = std::exchange(self->offscreen_, nullptr);
    gtk_widget_destroy(offscreen);
  }
  // Reported last, after this object no longer refers to the dead widgets.
  self->report_destroyed();
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // The whole state bitmask is cached for is_minimized, is_fullscreen and is_always_on_top;
  // returning FALSE lets other handlers see the event.
  static_cast<GtkNativeWindow*>(data)->state_ = event->new_window_state;
  return FALSE;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // The window manager's close button or Alt+F4: the application decides,
  // and destroys the window itself when it closes.
  auto* self = static_cast<GtkNativeWindow*>(data);
  std::shared_ptr<GtkNativeWindow> keep = self->shared_from_this();
  self->report_close_requested();
  // TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;
}

// ---- operations -----------------------------------------------------------------

OpResult<> GtkNativeWindow::center() {
  if (auto ok = alive(); !ok) return ok;
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* native = gtk_widget_get_window(widget);
  // The monitor is chosen in order: the window's own, then the primary, then the first. Only when
  // none exists is it an error.
  GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::unexpected(std::string("no monitor to centre the window on"));
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  // With a work area at x 0 and 1920 wide and a window 800 wide, x = 0 + (1920 − 800) / 2 = 560.
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

OpResult<> GtkNativeWindow::show() {
  return when_alive([this] {
    adopt_view();
    gtk_widget_show(GTK_WIDGET(window_));
  });
}

OpResult<> GtkNativeWindow::hide() {
  return when_alive([this] { gtk_widget_hide(GTK_WIDGET(window_)); });
}

OpResult<> GtkNativeWindow::set_focus() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = may_take_focus(gtk_widget_get_visible(GTK_WIDGET(window_))); !ok) return ok;
  // Calls arrive outside any input event; a server timestamp keeps window
  // managers that prevent focus stealing from ignoring the request.
  guint32 time = gtk_get_current_event_time();
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  // The server time is fetched only when there is no current event and the window is on X11.
  if (time == GDK_CURRENT_TIME && native != nullptr && GDK_IS_X11_WINDOW(native)) {
    time = gdk_x11_get_server_time(native);
  }
  gtk_window_present_with_time(window_, time);
  // Focus goes to the view so keyboard input reaches the page.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

OpResult<> GtkNativeWindow::minimize() {
  if (auto ok = alive(); !ok) return ok;
  // On a display that is not X11 the hint is taken as supported.
  if (auto ok = needs_window_manager(window_manager_supports(GTK_WIDGET(window_), "_NET_WM_STATE_HIDDEN"),
                                     "minimise");
      !ok) {
    return ok;
  }
  gtk_window_iconify(window_);
  return {};
}

OpResult<> GtkNativeWindow::unminimize() {
  return when_alive([this] { gtk_window_deiconify(window_); });
}

OpResult<> GtkNativeWindow::toggle_maximize() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = needs_window_manager(
          window_manager_supports(GTK_WIDGET(window_), "_NET_WM_STATE_MAXIMIZED_VERT"), "maximise");
      !ok) {
    return ok;
  }
  // The direction is chosen from GTK's current maximised state.
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
  return {};
}

OpResult<> GtkNativeWindow::destroy() {
  // Destroying the widget runs on_destroy, which clears the pointers and reports the window gone.
  return when_alive([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
}

OpResult<> GtkNativeWindow::start_dragging() {
  if (auto ok = alive(); !ok) return ok;
  if (auto ok = may_be_dragged(gtk_widget_get_mapped(GTK_WIDGET(window_))); !ok) return ok;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::unexpected(std::string("no pointer to drag the window with"));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The move starts from the pointer's current position, as if the primary button were held there.
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  return {};
}

OpResult<> GtkNativeWindow::set_skip_taskbar(bool skip) {
  return when_alive([this, skip] {
    gtk_window_set_skip_taskbar_hint(window_, skip);
    gtk_window_set_skip_pager_hint(window_, skip);
    // The stored config follows the new setting.
    config_.skip_taskbar = skip;
  });
}

// ---- queries ------------------------------------------------------------------------

OpResult<bool> GtkNativeWindow::is_visible() {
  return when_alive([this] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))); });
}

OpResult<bool> GtkNativeWindow::is_minimized() {
  // state_ changes only on window-state events, so before the first event this and the other
  // cached flags read false.
  return when_alive([this] { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

OpResult<bool> GtkNativeWindow::is_maximized() {
  return when_alive([this] { return static_cast<bool>(gtk_window_is_maximized(window_)); });
}

OpResult<bool> GtkNativeWindow::is_focused() {
  return when_alive([this] { return static_cast<bool>(gtk_window_is_active(window_)); });
}

OpResult<bool> GtkNativeWindow::is_decorated() {
  return when_alive([this] { return static_cast<bool>(gtk_window_get_decorated(window_)); });
}

OpResult<bool> GtkNativeWindow::is_resizable() {
  return when_alive([this] { return static_cast<bool>(gtk_window_get_resizable(window_)); });
}

OpResult<bool> GtkNativeWindow::is_fullscreen() {
  return when_alive([this] { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}

OpResult<bool> GtkNativeWindow::is_always_on_top() {
  return when_alive([this] { return (state_ & GDK_WINDOW_STATE_ABOVE) != 0; });
}

OpResult<bool> GtkNativeWindow::is_enabled() {
  return when_alive([this] { return static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(window_))); });
}

OpResult<std::string> GtkNativeWindow::title() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  const char* text = gtk_window_get_title(window_);
  return std::string(text != nullptr ? text : "");
}

OpResult<std::string> GtkNativeWindow::theme() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window_));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  // Dark when the application prefers a dark theme, or when the theme name contains "dark" in any
  // case, e.g. "Adwaita-Dark".
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark;
  if (name != nullptr) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark = dark || std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    g_free(name);
  }
  return std::string(dark ? "dark" : "light");
}

OpResult<double> GtkNativeWindow::scale_factor() {
  return when_alive([this] { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); });
}

OpResult<PhysicalSize> GtkNativeWindow::inner_size() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_, &width, &height);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  // Logical size times the scale factor: 800×600 at scale 2 gives 1600×1200.
  return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

OpResult<PhysicalSize> GtkNativeWindow::outer_size() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window that was never realised has no GdkWindow, so its frame and position cannot be read.
  if (native == nullptr) return std::unexpected("window " + config_.label + " has never been shown");
  GdkRectangle frame;
  // The frame extents include the window manager's decorations, unlike inner_size.
  gdk_window_get_frame_extents(native, &frame);
  const int scale = gdk_window_get_scale_factor(native);
  return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale),
                      static_cast<std::uint32_t>(frame.height * scale)};
}

OpResult<PhysicalPosition> GtkNativeWindow::inner_position() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return std::unexpected("window " + config_.label + " has never been shown");
  int x = 0;
  int y = 0;
  gdk_window_get_origin(native, &x, &y);
  const int scale = gdk_window_get_scale_factor(native);
  return PhysicalPosition{x * scale, y * scale};
}

OpResult<PhysicalPosition> GtkNativeWindow::outer_position() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (native == nullptr) return std::unexpected("window " + config_.label + " has never been shown");
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  const int scale = gdk_window_get_scale_factor(native);
  return PhysicalPosition{frame.x * scale, frame.y * scale};
}

OpResult<std::optional<MonitorInfo>> GtkNativeWindow::current_monitor() {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window not yet realised reports no monitor rather than an error.
  if (native == nullptr) return std::optional<MonitorInfo>();
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), native);
  if (monitor == nullptr) return std::optional<MonitorInfo>();
  return std::optional<MonitorInfo>(monitor_info(monitor));
}

}  // namespace fw::gtk
