/*
 * Draws a made-up chat-client frame with cairo and Pango, and can show it on an X screen through
 * xcb. chat_scene renders into an RGB24 image surface, then copies the rows into a tightly packed
 * platform::Image. Its word generator has a fixed seed, so one size always gives the same pixels.
 * ShownScene::show uploads an image to a server pixmap in strips and sets it as the background of
 * an override-redirect window. It keeps the connection open until the destructor disconnects, and
 * the server then drops the window.
 */
#include "screen_scene.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace bench {
namespace {

constexpr std::array<const char*, 12> kWords = {
    "bonjour", "demain", "réunion", "le", "la", "serveur", "partage", "d’écran", "on", "voit", "très", "bien",
};
constexpr std::array<const char*, 6> kNames = {"Camille", "Léo", "Inès", "Mathis", "Chloé", "Hugo"};

void set_colour(cairo_t* cr, std::uint32_t rgb) {
  // Splits 0xRRGGBB into channels scaled to 0..1; for example 0x313338 gives 49/255, 51/255 and
  // 56/255.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// The one layout is reused for every string, so each call replaces its text before drawing it with
// its top-left at x, y.
void text(cairo_t* cr, PangoLayout* layout, double x, double y, const std::string& words, std::uint32_t rgb) {
  set_colour(cr, rgb);
  cairo_move_to(cr, x, y);
  pango_layout_set_text(layout, words.c_str(), -1);
  pango_cairo_show_layout(cr, layout);
}

// Each word costs one draw from the shared generator, so the order of calls fixes every later
// sentence; zero words gives an empty string.
std::string sentence(std::mt19937& random, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i > 0) out += ' ';
    out += kWords[random() % kWords.size()];
  }
  return out;
}

}  // namespace

platform::Image chat_scene(std::uint32_t width, std::uint32_t height) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 11");
  pango_layout_set_font_description(layout, font);
  std::mt19937 random(11);

  set_colour(cr, 0x313338);  // conversation
  cairo_paint(cr);
  set_colour(cr, 0x1e1f22);  // server rail
  cairo_rectangle(cr, 0, 0, 72, height);
  cairo_fill(cr);
  set_colour(cr, 0x2b2d31);  // channels and members
  cairo_rectangle(cr, 72, 0, 240, height);
  cairo_rectangle(cr, width - 240.0, 0, 240, height);
  cairo_fill(cr);
  // One 48 px avatar every 56 px while it still fits; the colour shifts with y, so y = 12 adds 444
  // % 96 = 60.
  for (std::uint32_t y = 12; y + 48 < height; y += 56) {
    set_colour(cr, 0x5865f2 + (y * 37 % 0x60));
    cairo_arc(cr, 36, y + 24, 24, 0, 6.2832);
    cairo_fill(cr);
  }
  // Rows past the bottom of a short surface are clipped by cairo.
  for (int i = 0; i < 28; ++i) text(cr, layout, 92, 60 + i * 34, "# " + sentence(random, 2), 0x949ba4);
  for (int i = 0; i < 24; ++i)
    text(cr, layout, width - 200.0, 60 + i * 40, kNames[i % kNames.size()], 0xdbdee1);
  set_colour(cr, 0x383a40);  // composer
  cairo_rectangle(cr, 328, height - 68.0, width - 328.0 - 256.0, 44);
  cairo_fill(cr);

  double y = 24;
  // Stops once y reaches height - 160; each message advances 34 px plus 20 per line, so a two-line
  // message moves y by 74.
  for (int message = 0; y + 80 < height - 80; ++message) {
    set_colour(cr, 0x3ba55c + (message * 0x1f3d % 0xa0a0a0));
    cairo_arc(cr, 352, y + 20, 20, 0, 6.2832);
    cairo_fill(cr);
    text(cr, layout, 384, y, kNames[message % kNames.size()], 0xf2a65a + message * 0x0b0b);
    int lines = 1 + static_cast<int>(random() % 3);
    for (int line = 0; line < lines; ++line) {
      text(cr, layout, 384, y + 22 + line * 20, sentence(random, 6 + static_cast<int>(random() % 12)),
           0xdbdee1);
    }
    y += 34 + lines * 20;
  }

  // Flushes pending drawing so the raw data read below is complete.
  cairo_surface_flush(surface);
  // cairo pads rows to its stride while the image rows are exactly width * 4 bytes, hence the copy
  // row by row. On a little-endian machine an RGB24 pixel lies in memory as B, G, R and an unused
  // byte.
  platform::Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4),
                        platform::PixelFormat::kBgra};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(image.pixels.data() + std::size_t{row} * width * 4, data + std::size_t(row) * stride,
                std::size_t{width} * 4);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return image;
}

std::unique_ptr<ShownScene> ShownScene::show(const platform::Image& scene) {
  // A null display name means $DISPLAY. A failed connect still returns an object that must be
  // disconnected.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  std::unique_ptr<ShownScene> shown(new ShownScene);
  shown->connection_ = connection;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  // Clamped to the screen, but the source rows are still read at scene.width * 4 bytes apart.
  const auto width =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(scene.width, screen->width_in_pixels));
  const auto height =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(scene.height, screen->height_in_pixels));

  xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, width, height);
  xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, pixmap, 0, nullptr);
  // Strips that fit in one request.
  const std::size_t request_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 64;
  const std::size_t row_bytes = std::size_t{scene.width} * 4;
  // At least one row, even when a row is larger than a request.
  const auto rows_per_strip = static_cast<std::uint16_t>(std::max<std::size_t>(request_bytes / row_bytes, 1));
  for (std::uint16_t row = 0; row < height; row += rows_per_strip) {
    auto rows = static_cast<std::uint16_t>(std::min<int>(rows_per_strip, height - row));
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, rows, 0,
                  static_cast<std::int16_t>(row), 0, screen->root_depth,
                  static_cast<std::uint32_t>(rows * row_bytes), scene.pixels.data() + row * row_bytes);
  }
  xcb_window_t window = xcb_generate_id(connection);
  // Values follow the mask's bit order: the background pixmap, then override-redirect, so no
  // window manager moves or decorates the window.
  const std::uint32_t values[] = {pixmap, 1};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(connection, window);
  shown->window_ = window;
  xcb_free_gc(connection, gc);
  // This round trip returns only after the server has handled every earlier request. The sleep
  // then gives the window time to appear before the caller captures it.
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return shown;
}

ShownScene::~ShownScene() {
  xcb_disconnect(connection_);
}

}  // namespace bench
