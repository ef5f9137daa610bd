/*
 * Exercises the X11 screen-capture library, the share-source listing built on it and the
 * continuous capture engine against real windows. Most tests use the shared test display; private
 * Xvfb servers cover a server without Composite and a RandR monitor that moves. The X11Capture
 * fixture opens two coloured managed windows and one that the picker must hide, and tests find
 * them by a unique title suffix. Engine tests share start_engine, wait_for_frame and stop_capture:
 * frames pass through the capture handler into a LatestFrame slot that the test polls by sequence
 * number. A capture is stopped by halt flag, then quit request, then join.
 */
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "jpeg_test_util.hpp"
#include "native_capture/capture_loop.hpp"
#include "native_capture/frame_handler.hpp"
#include "native_capture/share_sources.hpp"
#include "pixel_reader.hpp"
#include "platform/continuous_capture/x11_continuous_capture.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"
#include "private_xvfb.hpp"
#include "x11_test_display.hpp"

namespace {

using namespace std::chrono_literals;
using capture_test::TestDisplay;

// An unmanaged rectangle painted above everything, away from where other
// tests on a shared display put their windows.
constexpr int kPaintX = 100;
constexpr int kPaintY = 700;

// Two managed windows side by side and one of ours that the picker must hide.
class X11Capture : public testing::Test {
 protected:
  // Red 320x200 at 50,60, green 400x300 at 500,100, and a black 200x200 one at 1000,100 whose
  // title must never reach the share sources; the suffix keeps other tests on the display from
  // matching them.
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so the display-bound tests pass over machines
    // without X.
    if (!display.ok()) GTEST_SKIP() << "no X display";
    display.open_window(red_title, "CaptureRouge", 50, 60, 320, 200, 220, 30, 40);
    display.open_window(green_title, "CaptureVert", 500, 100, 400, 300, 20, 200, 60);
    display.open_window("Telvanor " + suffix, "CaptureVert", 1000, 100, 200, 200, 0, 0, 0);
  }

  // Names are the title, then "::", then the application part, so matching on title plus "::"
  // keeps one title from matching a longer one that starts with it.
  std::optional<native_capture::ShareSource> source_named(const std::string& title) {
    for (auto& source : native_capture::list_share_sources(*library)) {
      if (source.name.starts_with(title + "::")) return source;
    }
    return std::nullopt;
  }

  // Window ids are positions in the live list, which other tests sharing the
  // display shift as they open and close windows: `use` runs with the title's
  // id again until the id reads the same before and after it.
  template <class F>
  auto with_stable_id(const std::string& title, F use) -> std::invoke_result_t<F, const std::string&> {
    // After attempt 20 the last result is returned even if the id moved, so a busy display cannot
    // hold the test forever; a missing title yields the id "window:none", which the capture then
    // rejects.
    for (int attempt = 0;; ++attempt) {
      auto before = source_named(title);
      auto result = use(before ? before->id : std::string("window:none"));
      auto after = source_named(title);
      if ((before && after && before->id == after->id) || attempt == 20) return result;
    }
  }

  // The tolerance of 8 absorbs JPEG loss on a solid colour.
  static void expect_colour(const capture_test::DecodedJpeg& image, Rgb colour) {
    EXPECT_NEAR(image.mean(0), colour.r, 8);
    EXPECT_NEAR(image.mean(1), colour.g, 8);
    EXPECT_NEAR(image.mean(2), colour.b, 8);
  }

  TestDisplay display;
  std::string suffix = capture_test::unique_suffix();
  std::string red_title = "Rouge " + suffix;
  std::string green_title = "Vert " + suffix;
  // Held in a shared_ptr because run_capture_loop takes shared ownership of the library.
  std::shared_ptr<platform::ScreenCaptureLibrary> library = platform::make_x11_screen_capture();
};

TEST_F(X11Capture, ListsOpenedWindowsWithNamesSizesAndStackingOrder) {
  auto sources = native_capture::list_share_sources(*library);
  auto red =
      std::find_if(sources.begin(), sources.end(), [&](auto& s) { return s.name.starts_with(red_title); });
  auto green =
      std::find_if(sources.begin(), sources.end(), [&](auto& s) { return s.name.starts_with(green_title); });
  ASSERT_NE(red, sources.end());
  ASSERT_NE(green, sources.end());
  // The application part shows WM_CLASS as Some("class").
  EXPECT_EQ(red->name, red_title + "::Some(\"CaptureRouge\")");
  EXPECT_EQ(red->kind, "window");
  EXPECT_EQ(red->width, 320u);
  EXPECT_EQ(red->height, 200u);
  EXPECT_EQ(red->subtitle, "320 × 200");
  EXPECT_EQ(green->width, 400u);
  EXPECT_EQ(green->height, 300u);
  // Sources are ordered topmost first, and the green window was opened after the red one.
  EXPECT_LT(green - sources.begin(), red - sources.begin()) << "the later window is on top";
  // The hidden window's title must not reach any source name.
  for (auto& source : sources) EXPECT_EQ(source.name.find("Telvanor"), std::string::npos) << source.name;
  // Monitors come first.
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources.front().kind, "monitor");
}

TEST_F(X11Capture, WindowThumbnailsDecodeToTheirSizeAndColour) {
  // Raising the fixture windows keeps windows of other tests from covering them.
  display.raise_all();
  auto preview = [&](const std::string& id) {
    return native_capture::capture_share_source_frame(*library, id, 320);
  };
  auto red_url = with_stable_id(red_title, preview);
  ASSERT_TRUE(red_url.has_value()) << red_url.error();
  auto red_image = capture_test::decode_data_url(*red_url);
  ASSERT_TRUE(red_image.has_value());
  // 320x200 capped at 320 keeps its size, while the green 400x300 below becomes 320x240.
  EXPECT_EQ(red_image->width, 320);
  EXPECT_EQ(red_image->height, 200);
  expect_colour(*red_image, {220, 30, 40});

  auto green_image = capture_test::decode_data_url(with_stable_id(green_title, preview).value());
  ASSERT_TRUE(green_image.has_value());
  EXPECT_EQ(green_image->width, 320);
  EXPECT_EQ(green_image->height, 240);
  expect_colour(*green_image, {20, 200, 60});
}

TEST_F(X11Capture, MonitorIsListedAndItsScreenshotShowsAPaintedRectangle) {
  // The last argument true opens the painted rectangle that the opening comment describes,
  // coloured 30,60,240.
  display.open_window("peinture", "CapturePeinture", kPaintX, kPaintY, 200, 100, 30, 60, 240, true);
  auto monitors = library->list_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  // These sizes assume the shared test display's first monitor is 1920x1080.
  EXPECT_EQ(library->monitor_width(monitors->front()).value(), 1920u);
  EXPECT_EQ(library->monitor_height(monitors->front()).value(), 1080u);
  // Only readability is checked: whether this monitor is primary may go either way.
  EXPECT_TRUE(library->monitor_is_primary(monitors->front()).has_value());
  auto name = library->monitor_name(monitors->front());
  ASSERT_TRUE(name.has_value()) << name.error();
  EXPECT_TRUE(name->has_value()) << "RandR names every monitor";
  auto sources = native_capture::list_share_sources(*library);
  // Monitors come first, numbered from 0 in the id.
  ASSERT_EQ(sources.front().id, "monitor:0");
  EXPECT_EQ(sources.front().subtitle, "1920 × 1080");

  display.raise_all();
  auto image = library->monitor_screenshot(monitors->front());
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, 1920u);
  ASSERT_EQ(image->height, 1080u);
  ASSERT_EQ(image->pixels.size(), 1920u * 1080u * 4u);
  // The pixels come as the server keeps them, for the encoders to read in place.
  EXPECT_EQ(image->format, platform::PixelFormat::kBgra);
  // Three points inside the 200x100 rectangle: just in from its top-left corner, its centre, and
  // its bottom-right pixel.
  for (auto [x, y] : {std::pair{kPaintX + 1, kPaintY + 1}, std::pair{kPaintX + 100, kPaintY + 50},
                      std::pair{kPaintX + 199, kPaintY + 99}}) {
    EXPECT_EQ(rgb_at(*image, x, y), (Rgb{30, 60, 240})) << x << "," << y;
  }
  // Handed over in place, the same screenshot holds the same pixels.
  bool used = false;
  // The callback must run and see the same size, format and rows as the copied screenshot above.
  auto taken = library->use_monitor_screenshot(monitors->front(), [&](const platform::ImageView& view) {
    used = true;
    ASSERT_TRUE(view.complete());
    ASSERT_EQ(view.width, 1920u);
    ASSERT_EQ(view.height, 1080u);
    EXPECT_EQ(view.format, image->format);
    // The view's rows step by its stride, which may exceed the packed 1920 x 4 bytes of the copy,
    // so each is addressed on its own side.
    for (std::uint32_t row : {0u, static_cast<std::uint32_t>(kPaintY + 50), 1079u}) {
      EXPECT_EQ(0, std::memcmp(view.data + row * view.stride,
                               image->pixels.data() + std::size_t{row} * 1920 * 4, 1920 * 4))
          << "row " << row;
    }
  });
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_TRUE(used);
  // The preview of the whole monitor keeps the aspect ratio.
  auto preview = capture_test::decode_data_url(
      native_capture::capture_share_source_frame(*library, "monitor:0", 320).value());
  ASSERT_TRUE(preview.has_value());
  // 1920x1080 at 320 wide gives 180 high.
  EXPECT_EQ(preview->width, 320);
  EXPECT_EQ(preview->height, 180);
}

TEST_F(X11Capture, ScreenshotLoopPublishesJpegFramesOfAWindow) {
  display.raise_all();
  auto frame = with_stable_id(green_title, [&](const std::string& id) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto slot = std::make_shared<native_capture::LatestFrame>();
    // The loop runs on its own thread with a 20 ms period until the stop flag is set, while the
    // test polls the slot for at most 300 x 10 ms.
    std::thread loop([&] { native_capture::run_capture_loop({id, 20ms, stop, slot, 240, 30, library}); });
    for (int i = 0; i < 300 && !slot->read(); ++i) std::this_thread::sleep_for(10ms);
    stop->store(true);
    // Joining before the final read means the loop writes nothing more to the slot.
    loop.join();
    return slot->read();
  });
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->content_type, "image/jpeg");
  EXPECT_EQ(frame->width, 240u);
  // 400x300 capped at 240 gives 180 high.
  EXPECT_EQ(frame->height, 180u);
  EXPECT_EQ(frame->capture_fps, 30u);
  auto decoded = capture_test::decode_jpeg(*frame->bytes);
  ASSERT_TRUE(decoded.has_value());
  expect_colour(*decoded, {20, 200, 60});
}

// Waits for the handler's slot to hold a frame numbered at least `sequence`.
std::optional<native_capture::CapturedFrame> wait_for_frame(native_capture::LatestFrame& slot,
                                                            std::uint64_t sequence) {
  // 500 tries of 10 ms give up after about 5 s.
  for (int i = 0; i < 500; ++i) {
    if (auto frame = slot.read(); frame && frame->sequence >= sequence) return frame;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Raises the halt flag, asks the thread to quit (again while it cannot take it
// yet) and waits for it, the way a capture session stops.
void stop_capture(platform::ContinuousCaptureControl& control) {
  control.halt_flag()->store(true);
  // kNotReady means the thread cannot take the request yet, so it is posted again; success or any
  // other failure ends the loop.
  while (true) {
    auto posted = control.request_quit();
    if (posted || posted.error() != platform::QuitRequestFailure::kNotReady) break;
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(control.join().has_value());
  // Stopping must finish within 5 s, and then a further quit request reports kFinished.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(control.finished());
  EXPECT_EQ(control.request_quit().error(), platform::QuitRequestFailure::kFinished);
}

// The slot is shared with the handler that fills it; control stays empty when the engine fails to
// start.
struct EngineRun {
  std::shared_ptr<native_capture::LatestFrame> slot = std::make_shared<native_capture::LatestFrame>();
  std::unique_ptr<platform::ContinuousCaptureControl> control;
};

// The callback captures the handler's shared_ptr, so the handler lives as long as the engine keeps
// the callback, and every frame goes through on_frame_arrived into run.slot, scaled to max_width.
EngineRun start_engine(platform::CaptureTarget target, std::uint32_t max_width, bool cursor = false) {
  EngineRun run;
  auto handler = std::make_shared<native_capture::CaptureFrameHandler>(
      native_capture::new_capture_handler(run.slot, max_width, true));
  auto engine = platform::make_x11_continuous_capture();
  // A 20 ms period, the pointer drawn only when asked, and BGRA pixels.
  platform::ContinuousCaptureSettings settings{20ms, cursor, platform::PixelFormat::kBgra};
  auto control = engine->start(target, settings, [handler](platform::CaptureFrame& frame) {
    return native_capture::on_frame_arrived(*handler, frame);
  });
  // A failed start is recorded as a test failure, and the run comes back without control; callers
  // check run.control before use.
  EXPECT_TRUE(control.has_value()) << (control ? "" : control.error());
  if (control) run.control = std::move(*control);
  return run;
}

// Frames hold packed four-byte pixels, frame.width of them per row.
const std::uint8_t* bgra_at(const native_capture::CapturedFrame& frame, std::uint32_t x, std::uint32_t y) {
  return &(*frame.bytes)[(std::size_t(y) * frame.width + x) * 4];
}

TEST_F(X11Capture, ContinuousEngineDeliversDownscaledFramesOfAMonitor) {
  display.open_window("peinture", "CapturePeinture", kPaintX, kPaintY, 200, 100, 30, 60, 240, true);
  auto monitors = library->list_monitors().value();
  display.raise_all();
  // 1920x1080 capped at 960 halves both sides, giving 960x540.
  EngineRun run = start_engine({platform::MonitorHandle{monitors.front().value}}, 960);
  ASSERT_TRUE(run.control);
  auto frame = wait_for_frame(*run.slot, 3);
  stop_capture(*run.control);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 960u);
  EXPECT_EQ(frame->height, 540u);
  EXPECT_EQ(frame->content_type, "application/x-telvanor-bgra");
  ASSERT_EQ(frame->bytes->size(), 960u * 540u * 4u);
  const std::uint8_t* p =
      bgra_at(*frame, (kPaintX + 100) / 2, (kPaintY + 50) / 2);  // the painted rectangle at half size
  EXPECT_EQ(p[0], 240);
  EXPECT_EQ(p[1], 60);
  EXPECT_EQ(p[2], 30);
  EXPECT_EQ(p[3], 255);
  // Nothing is published after the stop.
  auto last = run.slot->read();
  // Two frames of the 20 ms period would fit in this pause, so a moved sequence means a frame
  // published after the stop.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(run.slot->read()->sequence, last->sequence);
}

TEST_F(X11Capture, ContinuousEngineDeliversFramesOfOneWindow) {
  auto windows = library->list_windows().value();
  std::optional<platform::WindowHandle> green;
  for (auto window : windows) {
    // Untitled windows read as an empty title and never match.
    if (library->window_title(window).value_or("") == green_title) green = window;
  }
  ASSERT_TRUE(green.has_value());
  display.raise_all();
  // A cap above the window's width keeps its 400x300 size.
  EngineRun full = start_engine({platform::WindowHandle{green->value}}, 1920);
  ASSERT_TRUE(full.control);
  auto frame = wait_for_frame(*full.slot, 2);
  stop_capture(*full.control);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 400u);
  EXPECT_EQ(frame->height, 300u);
  ASSERT_EQ(frame->byte_length, 400u * 300u * 4u);
  // Two opposite corners and the centre, all solid green in BGRA.
  for (auto [x, y] : {std::pair{0u, 0u}, std::pair{399u, 299u}, std::pair{200u, 150u}}) {
    const std::uint8_t* p = bgra_at(*frame, x, y);
    EXPECT_EQ(p[0], 60);
    EXPECT_EQ(p[1], 200);
    EXPECT_EQ(p[2], 20);
    EXPECT_EQ(p[3], 255);
  }

  // A second engine on the same window with a cap of 240 gives 240x180.
  EngineRun small = start_engine({platform::WindowHandle{green->value}}, 240);
  ASSERT_TRUE(small.control);
  auto small_frame = wait_for_frame(*small.slot, 1);
  stop_capture(*small.control);
  ASSERT_TRUE(small_frame.has_value());
  EXPECT_EQ(small_frame->width, 240u);
  EXPECT_EQ(small_frame->height, 180u);
}

TEST_F(X11Capture, PointerIsDrawnOnlyWhenAsked) {
  auto windows = library->list_windows().value();
  std::optional<platform::WindowHandle> red;
  for (auto window : windows) {
    if (library->window_title(window).value_or("") == red_title) red = window;
  }
  ASSERT_TRUE(red.has_value());
  display.raise_all();
  // The pointer goes to the red window's centre: 50 + 160 and 60 + 100.
  display.move_pointer(50 + 160, 60 + 100);
  auto grab = [&](bool cursor) {
    EngineRun run = start_engine({platform::WindowHandle{red->value}}, 1920, cursor);
    auto frame = wait_for_frame(*run.slot, 1);
    if (run.control) stop_capture(*run.control);
    return frame;
  };
  auto without = grab(false);
  auto with = grab(true);
  ASSERT_TRUE(without && with);
  // Counts pixels that are not the red window's colour in BGRA order; without the pointer every
  // pixel is red.
  auto differing = [](const native_capture::CapturedFrame& frame) {
    int count = 0;
    for (std::size_t i = 0; i < frame.bytes->size(); i += 4) {
      const std::uint8_t* p = &(*frame.bytes)[i];
      count += !(p[0] == 40 && p[1] == 30 && p[2] == 220);
    }
    return count;
  };
  EXPECT_EQ(differing(*without), 0);
  EXPECT_GT(differing(*with), 0);
}

TEST_F(X11Capture, HiddenWindowPausesTheCaptureAndAClosedOneEndsIt) {
  xcb_window_t window =
      display.open_window("Passager " + suffix, "CapturePassager", 40, 400, 160, 90, 0, 90, 180);
  // The window is 160x90 at 40,400, so a 1920 cap keeps it whole.
  EngineRun run = start_engine({platform::WindowHandle{window}}, 1920);
  ASSERT_TRUE(run.control);
  ASSERT_TRUE(wait_for_frame(*run.slot, 1).has_value());

  display.unmap(window);
  // The first pause lets a frame already under way land, and the second shows no new frame arrives
  // while the window stays unmapped.
  std::this_thread::sleep_for(100ms);
  auto while_hidden = run.slot->read()->sequence;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(run.slot->read()->sequence, while_hidden) << "no frames of a hidden window";
  // Hiding only pauses the capture; the control is still running.
  EXPECT_FALSE(run.control->finished());

  display.map(window);
  EXPECT_TRUE(wait_for_frame(*run.slot, while_hidden + 1).has_value()) << "frames again once shown";

  // Destroying the window makes join return an error carrying the reason, within 5 s.
  display.destroy(window);
  auto started = std::chrono::steady_clock::now();
  auto ended = run.control->join();
  EXPECT_FALSE(ended.has_value()) << "a closed window ends the capture with its reason";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(run.slot->read().has_value()) << "the last frame stays";
}

TEST_F(X11Capture, EngineStartFailsForAWindowThatDoesNotExist) {
  auto engine = platform::make_x11_continuous_capture();
  int frames = 0;
  // The window id comes from no test window, and start must fail before any frame reaches the
  // callback.
  auto started = engine->start({platform::WindowHandle{0x7FFFFFF}}, {},
                               [&](platform::CaptureFrame&) -> std::expected<void, std::string> {
                                 ++frames;
                                 return {};
                               });
  EXPECT_FALSE(started.has_value());
  EXPECT_EQ(frames, 0);
}

TEST_F(X11Capture, CallbackErrorEndsTheCapture) {
  auto monitors = library->list_monitors().value();
  auto engine = platform::make_x11_continuous_capture();
  // The callback fails on the first frame, and join returns its text as the end reason.
  auto control = engine->start({platform::MonitorHandle{monitors.front().value}}, {},
                               [](platform::CaptureFrame&) -> std::expected<void, std::string> {
                                 return std::unexpected(std::string("lecture impossible"));
                               });
  ASSERT_TRUE(control.has_value()) << control.error();
  auto ended = (*control)->join();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "lecture impossible");
}

}  // namespace

namespace {

TEST_F(X11Capture, SharedMemoryAndGetImageGiveTheSamePixels) {
  auto connection = platform::x11::Connection::open();
  ASSERT_TRUE(connection.has_value()) << connection.error();
  display.raise_all();
  platform::x11::ScreenGrabber shared(**connection);
  // The second argument false gives a grabber that does not use shared memory, so both paths read
  // the same area.
  platform::x11::ScreenGrabber plain(**connection, false);
  // The area starts at 40,50, so pixel 100,100 lies at screen 140,150, inside the red window at
  // 50,60 of 320x200.
  auto a = shared.grab(40, 50, 500, 300);
  ASSERT_TRUE(a.has_value()) << a.error();
  std::vector<std::uint8_t> via_shm = platform::x11::to_rgba(*a);
  // The message shows only when shared memory was unavailable and the grabber used GetImage
  // instead.
  EXPECT_TRUE(shared.uses_shared_memory()) << "MIT-SHM unavailable on this display, GetImage was used";
  auto b = plain.grab(40, 50, 500, 300);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_FALSE(plain.uses_shared_memory());
  EXPECT_EQ(via_shm, platform::x11::to_rgba(*b));
  const std::uint8_t* inside_red = &via_shm[(std::size_t(100) * 500 + 100) * 4];
  EXPECT_EQ(inside_red[0], 220);
  EXPECT_EQ(inside_red[1], 30);
  EXPECT_EQ(inside_red[2], 40);
}

TEST_F(X11Capture, WindowPartlyOffScreenKeepsItsSizeAndItsOwnPixelsBeyondTheEdge) {
  std::string title = "Bord " + suffix;
  // At 1800 wide of 300, the window reaches x 2100 on the 1920-wide screen; pixel 250 sits at
  // screen x 2050.
  display.open_window(title, "CaptureBord", 1800, 900, 300, 100, 250, 250, 0);
  std::optional<platform::WindowHandle> edge;
  auto windows = library->list_windows().value();
  for (auto window : windows) {
    if (library->window_title(window).value_or("") == title) edge = window;
  }
  ASSERT_TRUE(edge.has_value());
  display.raise_all();
  auto image = library->window_screenshot(*edge);
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, 300u);
  ASSERT_EQ(image->height, 100u);
  EXPECT_EQ(rgb_at(*image, 50, 50).r, 250);
  EXPECT_EQ(rgb_at(*image, 50, 50).b, 0);
  // Read from the window's own pixmap, the part beyond the edge is the window's too.
  EXPECT_EQ(rgb_at(*image, 250, 50), (Rgb{250, 250, 0}));
}

// A window without a background of its own, as most programs' are: the
// server leaves its exposed parts as they were and the program paints them.
// This one is painted once and never again.
xcb_window_t open_painted_once(TestDisplay& display, std::int16_t x, std::int16_t y, std::uint16_t width,
                               std::uint16_t height, std::uint32_t rgb) {
  // Created with no value mask, hence no background; the first sync makes the window exist and be
  // mapped before drawing, and the second sends the fill before any grab.
  xcb_connection_t* c = display.connection();
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, display.root(), x, y, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, window);
  display.sync();
  xcb_gcontext_t gc = xcb_generate_id(c);
  // The foreground is the pixel value itself, so 0xD02020 reads back as 208,32,32 on the 24-bit
  // display this test expects.
  xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &rgb);
  const xcb_rectangle_t all = {0, 0, width, height};
  xcb_poly_fill_rectangle(c, window, gc, 1, &all);
  xcb_free_gc(c, gc);
  display.sync();
  return window;
}

// Such a window under another one shows none of the other's pixels, even
// before its program repaints what was covered.
TEST_F(X11Capture, AWindowWithoutBackgroundUnderAnotherShowsNoneOfIt) {
  xcb_window_t window = open_painted_once(display, 700, 500, 300, 200, 0xD02020);
  // The cover is 150x100 at the same origin and opens on top, so it hides the window's top-left
  // part.
  display.open_window("Private chat " + suffix, "CaptureVert", 700, 500, 150, 100, 20, 200, 20, true);

  for (int shot = 0; shot < 2; ++shot) {
    auto image = library->window_screenshot(platform::WindowHandle{window});
    ASSERT_TRUE(image.has_value()) << image.error();
    ASSERT_EQ(image->width, 300u);
    // 200,150 lies outside the cover and keeps the window's own paint, and 50,50 lies under the
    // cover.
    EXPECT_EQ(rgb_at(*image, 200, 150), (Rgb{208, 32, 32})) << "shot " << shot;
    EXPECT_NE(rgb_at(*image, 50, 50), (Rgb{20, 200, 20})) << "shot " << shot;
  }
  xcb_destroy_window(display.connection(), window);
  display.sync();
}

// The server gives a window a new pixmap, copied from the screen, each time it
// shows again: a captured window shown again under another one shows none of it.
TEST_F(X11Capture, AWindowShownAgainUnderAnotherShowsNoneOfIt) {
  xcb_window_t window = open_painted_once(display, 700, 500, 300, 200, 0xD02020);
  EngineRun run = start_engine({platform::WindowHandle{window}}, 1920);
  ASSERT_TRUE(run.control);
  ASSERT_TRUE(wait_for_frame(*run.slot, 1).has_value());
  display.open_window("Private chat " + suffix, "CaptureVert", 700, 500, 150, 100, 20, 200, 20, true);

  display.unmap(window);
  std::this_thread::sleep_for(150ms);
  auto while_hidden = run.slot->read()->sequence;
  display.map(window);
  // Waiting for two frames past the hidden sequence means the frame checked comes from after the
  // remap.
  auto frame = wait_for_frame(*run.slot, while_hidden + 2);
  ASSERT_TRUE(frame.has_value());
  ASSERT_EQ(frame->width, 300u);
  const std::uint8_t* covered = bgra_at(*frame, 50, 50);
  // BGRA order: blue, green and red of the cover's colour together would mean its pixels leaked
  // into the frame.
  EXPECT_FALSE(covered[2] == 20 && covered[1] == 200 && covered[0] == 20)
      << "the cover's pixels in the frame";
  stop_capture(*run.control);
  xcb_destroy_window(display.connection(), window);
  display.sync();
}

TEST_F(X11Capture, ClientInsideAFrameIsListedWithTheFrameSize) {
  // What a reparenting window manager builds: an untitled frame holding the client.
  xcb_window_t frame = display.open_window("", "", 620, 460, 300, 200, 90, 90, 90);
  // With its names and class gone, only the client can give the listing a title.
  display.delete_property(frame, "WM_NAME");
  display.delete_property(frame, "_NET_WM_NAME");
  display.delete_property(frame, "WM_CLASS");
  // The client sits at 10,30 inside the frame, 280x160 and coloured 200,120,10.
  xcb_window_t client = display.open_child(frame, 10, 30, 280, 160, 200, 120, 10);
  std::string title = "Cadre " + suffix;
  display.set_property(client, "_NET_WM_NAME", "UTF8_STRING", 8, title.data(),
                       static_cast<std::uint32_t>(title.size()));
  // WM_STATE 1 is the ICCCM normal state, which marks the child as a client window.
  const std::uint32_t normal_state[] = {1, 0};
  display.set_property(client, "WM_STATE", "WM_STATE", 32, normal_state, 2);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  display.set_property(client, "_NET_WM_PID", "CARDINAL", 32, &pid, 1);

  auto source = source_named(title);
  ASSERT_TRUE(source.has_value());
  // The source takes the frame's 300x200, not the client's 280x160.
  EXPECT_EQ(source->width, 300u);
  EXPECT_EQ(source->height, 200u);
  // No WM_CLASS: the application is the process named by _NET_WM_PID.
  std::ifstream comm("/proc/self/comm");
  std::string own_name;
  std::getline(comm, own_name);
  EXPECT_EQ(source->name, title + "::Some(\"" + own_name + "\")");

  display.raise_all();
  auto image = library->window_screenshot({client});
  ASSERT_TRUE(image.has_value()) << image.error();
  ASSERT_EQ(image->width, 300u);
  ASSERT_EQ(image->height, 200u);
  // 5,5 lies in the frame outside the client, which starts at 10,30, so it shows the frame's grey.
  EXPECT_EQ(rgb_at(*image, 5, 5).r, 90);
  EXPECT_EQ(rgb_at(*image, 150, 100), (Rgb{200, 120, 10}));
}

TEST_F(X11Capture, LatinOneTitlesAndMissingApplicationsAreRead) {
  xcb_window_t window = display.open_window("Bloc-notes " + suffix, "", 700, 20, 120, 60, 1, 2, 3);
  // Removing both leaves the Latin-1 WM_NAME set below as the only title and no class for the
  // application.
  display.delete_property(window, "_NET_WM_NAME");
  display.delete_property(window, "WM_CLASS");
  const std::string latin1 =
      "\xC9"
      "diteur " +
      suffix;  // "Éditeur" in ISO 8859-1
  // A STRING property is read as Latin-1 and converted to UTF-8 for the name.
  display.set_property(window, "WM_NAME", "STRING", 8, latin1.data(),
                       static_cast<std::uint32_t>(latin1.size()));
  auto source = source_named("Éditeur " + suffix);
  ASSERT_TRUE(source.has_value());
  // With no class and no pid, the application part reads None.
  EXPECT_EQ(source->name, "Éditeur " + suffix + "::None");
}

TEST(X11CaptureWithoutDisplay, FailsWithATextInsteadOfCrashing) {
  const char* saved = std::getenv("DISPLAY");
  std::string display = saved != nullptr ? saved : "";
  // The test expects no server on this display number, so each call must fail with an error.
  setenv("DISPLAY", ":4242", 1);
  auto library = platform::make_x11_screen_capture();
  auto monitors = library->list_monitors();
  EXPECT_FALSE(monitors.has_value());
  EXPECT_TRUE(native_capture::list_share_sources(*library).empty());
  auto engine = platform::make_x11_continuous_capture();
  EXPECT_FALSE(
      engine->start({}, {}, [](platform::CaptureFrame&) -> std::expected<void, std::string> { return {}; })
          .has_value());
  // With DISPLAY unset the connection cannot be opened either; the old value is restored
  // afterwards, if there was one.
  unsetenv("DISPLAY");
  EXPECT_FALSE(library->list_windows().has_value());
  if (saved != nullptr) setenv("DISPLAY", display.c_str(), 1);
}

// On a server without Composite, windows are read from the screen's area
// under them, on both engines: what covers them is then in the picture.
TEST(X11CaptureWithoutComposite, WindowsAreReadFromTheScreen) {
  // The private server runs with the Composite extension disabled.
  telvanor::testing::PrivateXvfb server(false, {"-extension", "Composite"});
  if (!server.ok()) GTEST_SKIP() << "no private Xvfb";
  const char* saved = std::getenv("DISPLAY");
  const std::optional<std::string> saved_display = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("DISPLAY", server.name().c_str(), 1);
  {
    TestDisplay display;
    ASSERT_TRUE(display.ok());
    xcb_window_t shared = display.open_window("Partagée", "CaptureRepli", 100, 100, 200, 100, 200, 20, 20);
    display.open_window("Par-dessus", "CaptureRepli", 100, 100, 50, 50, 20, 200, 20);
    display.raise_all();
    auto library = platform::make_x11_screen_capture();
    auto image = library->window_screenshot(platform::WindowHandle{shared});
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, 200u);
    // 150,50 lies outside the cover and shows the window's red, and 25,25 lies under the cover and
    // shows its green.
    EXPECT_EQ(rgb_at(*image, 150, 50), (Rgb{200, 20, 20}));
    EXPECT_EQ(rgb_at(*image, 25, 25), (Rgb{20, 200, 20}));

    auto engine = platform::make_x11_continuous_capture();
    std::atomic<bool> delivered{false};
    auto control = engine->start({platform::WindowHandle{shared}}, {},
                                 [&](platform::CaptureFrame& frame) -> std::expected<void, std::string> {
                                   if (frame.width() == 200 && frame.height() == 100) delivered = true;
                                   return {};
                                 });
    ASSERT_TRUE(control.has_value()) << control.error();
    // Polls for at most 500 x 5 ms for a frame of the window's 200x100.
    for (int i = 0; i < 500 && !delivered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(delivered);
    (*control)->halt_flag()->store(true);
    (void)(*control)->request_quit();
    (void)(*control)->join();
  }
  if (saved_display)
    setenv("DISPLAY", saved_display->c_str(), 1);
  else
    unsetenv("DISPLAY");
}

// A monitor that moves, changes size and goes away between grabs, on a server
// of its own (the shared display's monitors stay as the other tests expect).
// The halves of the screen are painted apart, so each grab shows where it was
// taken.
class MovingMonitor : public testing::Test {
 protected:
  // Both windows paint the 1024x768 screen: red on the left half, blue on the right.
  void SetUp() override {
    if (!server.ok()) GTEST_SKIP() << "no private Xvfb";
    const char* saved = std::getenv("DISPLAY");
    saved_display = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DISPLAY", server.name().c_str(), 1);
    painter = std::make_unique<TestDisplay>();
    ASSERT_TRUE(painter->ok());
    painter->open_window("gauche", "CapturePeinture", 0, 0, 512, 768, 200, 20, 20, true);
    painter->open_window("droite", "CapturePeinture", 512, 0, 512, 768, 20, 20, 200, true);
    // 13 is the byte length of the atom's name, which becomes the monitor's name and the
    // MonitorHandle the tests use.
    xcb_intern_atom_cookie_t asked = xcb_intern_atom(painter->connection(), 0, 13, "TELVANOR-TEST");
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(painter->connection(), asked, nullptr);
    ASSERT_NE(reply, nullptr);
    name = reply->atom;
    std::free(reply);
  }
  // The painter's connection closes before DISPLAY goes back to its saved value.
  void TearDown() override {
    painter.reset();
    if (saved_display)
      setenv("DISPLAY", saved_display->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

  // Puts the monitor (a virtual one, without outputs) at this place. Servers
  // of this age refuse to replace a monitor of the same name, though the
  // protocol says they should: it goes first. The request is written here:
  // libxcb's own SetMonitor writes a wrong length on some versions.
  void place(std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
    if (placed) remove();
    placed = true;
    // The request is laid out by hand to match SetMonitor on the wire.
    struct {
      std::uint8_t major = 0, minor = 0;  // filled in by xcb
      std::uint16_t length = 0;
      xcb_window_t window = 0;
      xcb_randr_monitor_info_t info{};
    } request;
    // 32 bytes: a four-byte header, the four-byte root window and the 24-byte monitor description.
    static_assert(sizeof request == 32);
    request.window = painter->root();
    request.info.name = name;
    request.info.x = x;
    request.info.y = y;
    request.info.width = width;
    request.info.height = height;
    request.info.width_in_millimeters = width / 4u;
    request.info.height_in_millimeters = height / 4u;
    // xcb_send_request uses the two entries before the ones it is given for its own use, hence the
    // empty leading pair and parts + 2.
    iovec parts[3] = {{}, {}, {&request, sizeof request}};
    // One part, the RandR extension, the SetMonitor opcode, and a request with no reply.
    const xcb_protocol_request_t kind = {1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    // Sent checked, so xcb_request_check returns the server's error, if any, rather than leaving
    // it in the event queue.
    xcb_void_cookie_t sent{xcb_send_request(painter->connection(), XCB_REQUEST_CHECKED, parts + 2, &kind)};
    xcb_generic_error_t* error = xcb_request_check(painter->connection(), sent);
    EXPECT_EQ(error, nullptr) << "SetMonitor refused: X11 error " << (error ? int(error->error_code) : 0);
    std::free(error);
  }
  void remove() {
    placed = false;
    xcb_generic_error_t* error =
        xcb_request_check(painter->connection(),
                          xcb_randr_delete_monitor_checked(painter->connection(), painter->root(), name));
    EXPECT_EQ(error, nullptr) << "DeleteMonitor refused";
    std::free(error);
  }

  telvanor::testing::PrivateXvfb server;
  std::optional<std::string> saved_display;
  std::unique_ptr<TestDisplay> painter;
  xcb_atom_t name = XCB_ATOM_NONE;
  bool placed = false;
};

TEST_F(MovingMonitor, ScreenshotsFollowIt) {
  auto library = platform::make_x11_screen_capture();
  const platform::MonitorHandle monitor{name};
  struct Place {
    std::int16_t x, y;
    std::uint16_t width, height;
    Rgb colour;
  };
  // The left half covers x 0 to 511 and shows red, the right half shows blue; each place lies
  // within one half, so both corners share a colour.
  const Place places[] = {
      {0, 0, 400, 300, {200, 20, 20}},      // on the left half
      {600, 100, 400, 300, {20, 20, 200}},  // moved onto the right half, the same size
      {612, 0, 412, 768, {20, 20, 200}},    // grown
      {16, 16, 64, 48, {200, 20, 20}},      // shrunk and back on the left
  };
  for (const Place& at : places) {
    place(at.x, at.y, at.width, at.height);
    // Twice at each place: the first grab after a move, and one after a grab
    // that already saw the monitor there.
    for (int grab = 0; grab < 2; ++grab) {
      auto image = library->monitor_screenshot(monitor);
      ASSERT_TRUE(image.has_value()) << image.error();
      EXPECT_EQ(image->width, at.width) << at.x << "," << at.y << " grab " << grab;
      EXPECT_EQ(image->height, at.height) << at.x << "," << at.y << " grab " << grab;
      // The top-left and bottom-right pixels of each grab must both show the half the monitor lies
      // in.
      for (auto [x, y] : {std::pair{0u, 0u}, std::pair{image->width - 1, image->height - 1}}) {
        EXPECT_EQ(rgb_at(*image, x, y), at.colour) << at.x << "," << at.y << " pixel " << x << "," << y;
      }
    }
  }
  remove();
  auto gone = library->monitor_screenshot(monitor);
  // Once deleted, the monitor is gone, and the screenshot fails with this text.
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "moniteur débranché");
  // Back again, where it was not before.
  place(700, 500, 200, 100);
  // 700,500 of 200x100 lies in the right half, so it shows blue.
  auto back = library->monitor_screenshot(monitor);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->width, 200u);
  EXPECT_EQ(rgb_at(*back, 0, 0), (Rgb{20, 20, 200}));
}

TEST_F(MovingMonitor, TheContinuousEngineFollowsIt) {
  place(0, 0, 400, 300);
  EngineRun run = start_engine({platform::MonitorHandle{name}}, 1024);
  ASSERT_TRUE(run.control);
  auto first = wait_for_frame(*run.slot, 2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->width, 400u);
  // 399,299 is the bottom-right pixel, at screen 399,299 in the red left half; index 2 is red in
  // BGRA.
  EXPECT_EQ(bgra_at(*first, 399, 299)[2], 200);  // red, in the left half
  // 424x368 at 600,400 lies wholly in the right half and ends at the screen's corner, 1024,768.
  place(600, 400, 424, 368);
  // Frames already under way may still show the old place; the next ones
  // show the new one, whole.
  std::optional<native_capture::CapturedFrame> moved;
  // 400-wide frames of the old place are allowed for up to 49 frames, until one of the new width
  // arrives.
  for (std::uint64_t sequence = first->sequence + 1; sequence < first->sequence + 50; ++sequence) {
    moved = wait_for_frame(*run.slot, sequence);
    if (!moved || moved->width == 424u) break;
    EXPECT_EQ(moved->width, 400u) << "a frame of neither place";
  }
  stop_capture(*run.control);
  ASSERT_TRUE(moved.has_value());
  ASSERT_EQ(moved->width, 424u);
  EXPECT_EQ(moved->height, 368u);
  for (auto [x, y] : {std::pair{0u, 0u}, std::pair{423u, 367u}}) {
    const std::uint8_t* p = bgra_at(*moved, x, y);
    EXPECT_EQ(p[0], 200) << x << "," << y;  // blue, in the right half
    EXPECT_EQ(p[2], 20) << x << "," << y;
  }
}

}  // namespace
