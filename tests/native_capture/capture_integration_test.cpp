// Capture sessions on the real X11 engines under the test display: a painted
// region of the monitor and a window of our own, read from the frame URL,
// from the MJPEG stream and through the frame command.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "http_client.hpp"
#include "native_capture/capture_commands.hpp"
#include "native_capture/share_sources.hpp"
#include "platform/continuous_capture/x11_continuous_capture.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/window_services/x11_window_services.hpp"
#include "test_frames.hpp"
#include "test_window.hpp"

namespace {

using namespace std::chrono_literals;
using capture_test::parse_head;

// Plain ints rather than bytes, so channel differences can go negative before std::abs.
struct Rgb {
  int r, g, b;
};

// Each of the three channels must be within the tolerance on its own; a single channel off by more
// fails.
bool near(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

// Unpacks a 0xRRGGBB value; 0x2080C0 gives red 32, green 128, blue 192.
Rgb from_rgb(std::uint32_t rgb) {
  return {static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}

std::uint16_t port_of(const std::string& url) {
  // Skips the fixed loopback prefix; std::stoul stops at the first non-digit, so
  // ".../native-capture/frame" after the port is ignored.
  return static_cast<std::uint16_t>(std::stoul(url.substr(std::string_view("http://127.0.0.1:").size())));
}

struct FetchedFrame {
  capture_test::ParsedHead head;
  std::string body;
};

// Polls the frame URL until a frame comes (bounded).
std::optional<FetchedFrame> fetch_frame(const std::string& url) {
  std::uint16_t port = port_of(url);
  // Up to 20 requests, with no pause between them; any reply other than 200 OK, such as no frame
  // yet, is tried again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The Origin header carries the same origin the session was created with in state().
    auto reply = capture_test::http_exchange(
        port, capture_test::request("GET", "/native-capture/frame", port, "Origin: app://localhost\r\n"));
    auto head = parse_head(reply.bytes);
    if (head && head->status_line == "HTTP/1.1 200 OK")
      return FetchedFrame{*head, reply.bytes.substr(head->head_length)};
  }
  return std::nullopt;
}

// The first part of the MJPEG stream as a decoded picture.
std::optional<capture_test::DecodedJpeg> first_stream_picture(const std::string& url, std::string* jpeg_out) {
  std::uint16_t port = port_of(url);
  capture_test::StreamClient client(port, capture_test::request("GET", "/native-capture/mjpeg", port));
  // Waits up to 5 s for the first byte so that a server that never answers fails fast.
  if (!client.read_at_least(1, 5s)) return std::nullopt;
  std::optional<capture_test::ParsedHead> head;
  std::optional<capture_test::ParsedHead> part;
  // Reads one more byte each round until both the response head and the first part's head parse,
  // giving up after 200 rounds or a 5 s stall.
  for (int i = 0; i < 200 && !part; ++i) {
    head = parse_head(client.buffer());
    if (head) part = parse_head(std::string_view(client.buffer()).substr(head->head_length));
    if (!part && !client.read_at_least(client.buffer().size() + 1, 5s)) return std::nullopt;
  }
  if (!part) return std::nullopt;
  // The JPEG starts after both heads; without a Content-Length header the length is 0 and an empty
  // picture is decoded.
  std::size_t start = head->head_length + part->head_length;
  std::size_t length = std::stoul(part->header("Content-Length").value_or("0"));
  if (!client.read_at_least(start + length, 10s)) return std::nullopt;
  std::string jpeg = client.buffer().substr(start, length);
  if (jpeg_out != nullptr) *jpeg_out = jpeg;
  return capture_test::decode_jpeg(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
}

Rgb raw_pixel(const FetchedFrame& frame, std::uint32_t x, std::uint32_t y) {
  // Assumes the width header is present; dereferencing an absent one is undefined.
  std::uint32_t width = std::stoul(*frame.head.header("X-Telvanor-Width"));
  // For a 640-wide frame, pixel (320, 200) starts at byte (200 * 640 + 320) * 4 = 513,280.
  const auto* p = reinterpret_cast<const std::uint8_t*>(frame.body.data()) + (std::size_t{y} * width + x) * 4;
  bool bgra = frame.head.header("X-Telvanor-Pixel-Format") == "bgra";
  // A bgra frame stores blue first, so bytes are swapped into RGB order; any other format is read
  // as R, G, B.
  return bgra ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

Rgb jpeg_pixel(const capture_test::DecodedJpeg& picture, int x, int y) {
  // Decoded pictures are packed RGB, 3 bytes per pixel with no row padding.
  const std::uint8_t* p = picture.rgb.data() + (static_cast<std::size_t>(y) * picture.width + x) * 3;
  return {p[0], p[1], p[2]};
}

class CaptureIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test display member is already open when SetUp runs; without one every test stops here.
    ASSERT_TRUE(display_.ok()) << "needs an X display in $DISPLAY";
    screen_ = platform::make_x11_screen_capture();
    windows_ = platform::make_x11_window_services();
  }

  std::shared_ptr<native_capture::NativeCaptureState> state(bool continuous) {
    native_capture::CaptureServices services{screen_, nullptr, windows_, "app://localhost"};
    // Without a continuous engine the session falls back to the screenshot engine, which the tests
    // check by the engine name.
    if (continuous) services.continuous_capture = platform::make_x11_continuous_capture();
    return native_capture::make_native_capture_state(std::move(services));
  }

  // The picker's id of the window titled `title`.
  std::optional<std::string> share_id_of(const std::string& title) {
    for (const auto& source : native_capture::list_share_sources(*screen_)) {
      // Picker names are the title followed by "::", so the separator keeps a title from matching
      // a longer one that starts the same way.
      if (source.kind == "window" && source.name.starts_with(title + "::")) return source.id;
    }
    return std::nullopt;
  }

  capture_test::TestDisplay display_;
  std::shared_ptr<platform::ScreenCaptureLibrary> screen_;
  std::shared_ptr<platform::WindowServices> windows_;
};

// A patch of the monitor that no other window covers (override-redirect
// windows are stacked like any other but never listed as shareable).
constexpr std::uint32_t kPatchColour = 0x2080C0;
// Near the top-right of the 1920 x 1080 monitor, so the 200 x 150 patch lies wholly on screen; its
// centre is (1740, 135).
constexpr std::int16_t kPatchX = 1640;
constexpr std::int16_t kPatchY = 60;

TEST_F(CaptureIntegrationTest, MonitorOnTheContinuousEngine) {
  capture_test::TestWindow patch(display_, {kPatchX, kPatchY, 200, 150, kPatchColour, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, true, true});
  ASSERT_TRUE(patch.wait_viewable());
  auto capture = state(true);
  // Requests a 1920-pixel maximum width, the monitor's own, so the raw frame is not scaled.
  auto status = native_capture::native_capture_start_session(*capture, "monitor:0", 1920, 30);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->engine, "windows-graphics-capture");
  ASSERT_TRUE(status->frame_url.has_value());

  auto frame = fetch_frame(*status->frame_url);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->head.header("Content-Type"), "application/x-telvanor-bgra");
  EXPECT_EQ(frame->head.header("X-Telvanor-Width"), "1920");
  EXPECT_EQ(frame->head.header("X-Telvanor-Height"), "1080");
  // One BGRA frame of the full monitor is exactly 1920 * 1080 * 4 = 8,294,400 bytes.
  ASSERT_EQ(frame->body.size(), 1920u * 1080 * 4);
  // Raw pixels allow a tolerance of 2; the JPEG check below allows 24 for compression loss.
  EXPECT_TRUE(near(raw_pixel(*frame, kPatchX + 100, kPatchY + 75), from_rgb(kPatchColour), 2));

  auto picture = first_stream_picture(*status->frame_url, nullptr);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 1920);
  EXPECT_EQ(picture->height, 1080);
  EXPECT_TRUE(near(jpeg_pixel(*picture, kPatchX + 100, kPatchY + 75), from_rgb(kPatchColour), 24));

  // The outer value is the command's success and the inner one whether a frame was available; both
  // must hold.
  auto read = native_capture::native_capture_read_frame(*capture);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->mime_type, "application/x-telvanor-bgra");
  auto bytes = base::base64_decode((*read)->data_base64);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), (*read)->byte_length);

  ASSERT_TRUE(native_capture::native_capture_stop_session(*capture).has_value());
  EXPECT_FALSE(native_capture::native_capture_status(*capture)->active);
  // After stop the frame server is gone, so a request within 500 ms gets no bytes at all.
  auto port = port_of(*status->frame_url);
  EXPECT_TRUE(
      capture_test::http_exchange(port, capture_test::request("GET", "/native-capture/frame", port), 500ms)
          .bytes.empty());
}

TEST_F(CaptureIntegrationTest, WindowOnBothEngines) {
  // The process id in the title keeps parallel runs on one display from picking each other's
  // windows.
  const std::string title = "Fenêtre d’essai " + std::to_string(::getpid());
  constexpr std::uint32_t kColour = 0xC04020;
  capture_test::TestWindow window(display_, {900, 560, 640, 400, kColour, title});
  ASSERT_TRUE(window.wait_viewable());
  auto id = share_id_of(title);
  ASSERT_TRUE(id.has_value()) << "the window is not offered for sharing";

  // The same window is shared on each engine in turn, each with its own fresh state.
  for (bool continuous : {true, false}) {
    SCOPED_TRACE(continuous ? "continuous engine" : "screenshot engine");
    auto capture = state(continuous);
    auto status = native_capture::native_capture_start_session(*capture, *id, 1920, 10);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->engine, continuous ? "windows-graphics-capture" : "screenshot");
    EXPECT_EQ(status->source_id, *id);
    ASSERT_TRUE(status->frame_url.has_value());

    auto frame = fetch_frame(*status->frame_url);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->head.header("X-Telvanor-Width"), "640");
    EXPECT_EQ(frame->head.header("X-Telvanor-Height"), "400");
    if (continuous) {
      EXPECT_EQ(frame->head.header("X-Telvanor-Pixel-Format"), "bgra");
      ASSERT_EQ(frame->body.size(), 640u * 400 * 4);
      EXPECT_TRUE(near(raw_pixel(*frame, 320, 200), from_rgb(kColour), 2));
    } else {
      // The screenshot engine serves encoded JPEG frames, so the centre is checked after decoding
      // with the JPEG tolerance.
      EXPECT_EQ(frame->head.header("X-Telvanor-Pixel-Format"), "encoded");
      auto decoded = capture_test::decode_jpeg(reinterpret_cast<const std::uint8_t*>(frame->body.data()),
                                               frame->body.size());
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->width, 640);
      EXPECT_TRUE(near(jpeg_pixel(*decoded, 320, 200), from_rgb(kColour), 24));
    }

    std::string streamed;
    auto picture = first_stream_picture(*status->frame_url, &streamed);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 640);
    EXPECT_EQ(picture->height, 400);
    EXPECT_TRUE(near(jpeg_pixel(*picture, 320, 200), from_rgb(kColour), 24));

    ASSERT_TRUE(native_capture::native_capture_stop_session(*capture).has_value());
  }
}

// The picker's id of each test window, by the window itself (titles repeat).
std::map<xcb_window_t, std::string> share_ids_of(platform::ScreenCaptureLibrary& library,
                                                 const std::vector<xcb_window_t>& windows) {
  std::map<xcb_window_t, std::string> ids;
  std::uint64_t index = 0;
  for (const auto& source : native_capture::list_share_sources(library)) {
    if (source.kind != "window") continue;
    // index counts only window sources in picker order, so the mapping holds only if
    // find_shareable_window numbers windows in that same order.
    auto handle = native_capture::find_shareable_window(library, index);
    if (handle && std::find(windows.begin(), windows.end(), handle->value) != windows.end())
      ids[static_cast<xcb_window_t>(handle->value)] = source.id;
    ++index;
  }
  return ids;
}

// The colours of a captured picture: how many of its pixels are near `colour`.
struct ColourCount {
  std::size_t near = 0;
  std::size_t total = 0;
};

ColourCount count_raw(const FetchedFrame& frame, Rgb colour, int tolerance) {
  ColourCount count;
  std::uint32_t width = std::stoul(*frame.head.header("X-Telvanor-Width"));
  std::uint32_t height = std::stoul(*frame.head.header("X-Telvanor-Height"));
  for (std::uint32_t y = 0; y < height; ++y) {
    // total counts every pixel visited, so it can be compared with the expected picture size.
    for (std::uint32_t x = 0; x < width; ++x, ++count.total) {
      // raw_pixel parses the width header again for every pixel.
      if (near(raw_pixel(frame, x, y), colour, tolerance)) ++count.near;
    }
  }
  return count;
}

ColourCount count_jpeg(const capture_test::DecodedJpeg& picture, Rgb colour, int tolerance) {
  ColourCount count;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x, ++count.total) {
      if (near(jpeg_pixel(picture, x, y), colour, tolerance)) ++count.near;
    }
  }
  return count;
}

// Every pixel but a few (the pointer, JPEG's blur at the picture's edge).
void expect_all_but_a_few(const ColourCount& count, std::size_t total) {
  EXPECT_EQ(count.total, total);
  // Allows 0.5 % misses: for 400 x 300 = 120,000 pixels at least 119,400 must match.
  EXPECT_GE(count.near, count.total - count.total / 200) << count.near << " of " << count.total;
}

std::optional<capture_test::DecodedJpeg> preview_of(platform::ScreenCaptureLibrary& library,
                                                    const std::string& id) {
  // The picker's preview is a JPEG data URL; a missing URL, another prefix, bad base64 or an
  // undecodable JPEG all give nullopt.
  auto url = native_capture::capture_share_source_frame(library, id, std::nullopt);
  if (!url) return std::nullopt;
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  if (!url->starts_with(kPrefix)) return std::nullopt;
  auto jpeg = base::base64_decode(std::string_view(*url).substr(kPrefix.size()));
  if (!jpeg) return std::nullopt;
  return capture_test::decode_jpeg(jpeg->data(), jpeg->size());
}

// Windows that share a title, and one whose title is not UTF-8 above a private
// one: each session shows the window that the picker listed, on both engines.
TEST_F(CaptureIntegrationTest, EachSessionCapturesThePickersWindowWhateverItsTitle) {
  const std::string pid = std::to_string(::getpid());
  capture_test::WindowOptions olive{100, 100, 320, 200, 0x808000, "Terminal " + pid};
  capture_test::WindowOptions teal{500, 100, 320, 200, 0x008080, "Terminal " + pid};
  capture_test::WindowOptions bank{100, 500, 320, 200, 0x8040C0, "Relevé bancaire " + pid};
  capture_test::WindowOptions notes{500, 500, 320, 200, 0xE08020, std::nullopt};
  // The window has no regular title, only a raw name with a byte that is not valid UTF-8.
  notes.raw_net_wm_name = "Notes \xff " + pid;
  // Mapped bottom to top: teal above olive, the notes above the statement.
  capture_test::TestWindow olive_window(display_, olive);
  capture_test::TestWindow bank_window(display_, bank);
  capture_test::TestWindow teal_window(display_, teal);
  capture_test::TestWindow notes_window(display_, notes);
  for (auto* window : {&olive_window, &bank_window, &teal_window, &notes_window})
    ASSERT_TRUE(window->wait_viewable());
  const std::pair<capture_test::TestWindow*, std::uint32_t> windows[] = {{&olive_window, olive.rgb},
                                                                         {&teal_window, teal.rgb},
                                                                         {&bank_window, bank.rgb},
                                                                         {&notes_window, notes.rgb}};
  auto ids =
      share_ids_of(*screen_, {olive_window.id(), teal_window.id(), bank_window.id(), notes_window.id()});
  // All four must be found, otherwise ids[] below would insert empty ids.
  ASSERT_EQ(ids.size(), 4u) << "each window is offered for sharing";

  for (bool continuous : {true, false}) {
    auto capture = state(continuous);
    // Order differs from mapping order, so each session follows a different window than the one
    // before.
    for (auto [window, colour] : windows) {
      SCOPED_TRACE(std::string(continuous ? "continuous engine, " : "screenshot engine, ") +
                   ids[window->id()]);
      // Each window starts a new session on the same state without stopping the previous one
      // first.
      auto status = native_capture::native_capture_start_session(*capture, ids[window->id()], 1920, 10);
      ASSERT_TRUE(status.has_value() && status->frame_url.has_value());
      EXPECT_EQ(status->engine, continuous ? "windows-graphics-capture" : "screenshot");
      auto frame = fetch_frame(*status->frame_url);
      ASSERT_TRUE(frame.has_value());
      Rgb centre{};
      if (continuous) {
        // (160, 100) is the centre of each 320 x 200 window.
        centre = raw_pixel(*frame, 160, 100);
      } else {
        auto decoded = capture_test::decode_jpeg(reinterpret_cast<const std::uint8_t*>(frame->body.data()),
                                                 frame->body.size());
        ASSERT_TRUE(decoded.has_value());
        centre = jpeg_pixel(*decoded, 160, 100);
      }
      EXPECT_TRUE(near(centre, from_rgb(colour), continuous ? 2 : 24))
          << centre.r << "," << centre.g << "," << centre.b;
    }
    ASSERT_TRUE(native_capture::native_capture_stop_session(*capture).has_value());
  }
}

// A shared window under another program's window and partly beyond the
// screen's edge: its frames and its preview hold its own pixels only.
TEST_F(CaptureIntegrationTest, ACoveredWindowPartlyOffScreenCapturesOnlyItself) {
  const std::string pid = std::to_string(::getpid());
  constexpr std::uint32_t kShared = 0xC02020;
  // 400 x 300 from x 1720: half of it lies beyond the 1920 pixels of the screen.
  capture_test::TestWindow shared(display_, {1720, 400, 400, 300, kShared, "Partagée " + pid});
  ASSERT_TRUE(shared.wait_viewable());
  // Mapped after the shared window at the same origin, so it covers the shared window's top-left
  // 200 x 200 square.
  capture_test::TestWindow cover(display_, {1720, 400, 200, 200, 0x20C020, "Private chat " + pid});
  ASSERT_TRUE(cover.wait_viewable());
  auto ids = share_ids_of(*screen_, {shared.id()});
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = ids[shared.id()];

  for (bool continuous : {true, false}) {
    SCOPED_TRACE(continuous ? "continuous engine" : "screenshot engine");
    auto capture = state(continuous);
    auto status = native_capture::native_capture_start_session(*capture, id, 1920, 10);
    ASSERT_TRUE(status.has_value() && status->frame_url.has_value());
    auto frame = fetch_frame(*status->frame_url);
    ASSERT_TRUE(frame.has_value());
    if (continuous) {
      // The whole 400 x 300 frame must show the shared colour, which excludes both the cover and
      // anything beyond the screen's edge.
      expect_all_but_a_few(count_raw(*frame, from_rgb(kShared), 2), 400u * 300);
    } else {
      auto decoded = capture_test::decode_jpeg(reinterpret_cast<const std::uint8_t*>(frame->body.data()),
                                               frame->body.size());
      ASSERT_TRUE(decoded.has_value());
      // Tolerance 40 here, above the 24 used for single pixels, because blocks near colour edges
      // blur more under JPEG.
      expect_all_but_a_few(count_jpeg(*decoded, from_rgb(kShared), 40), 400u * 300);
    }
    auto streamed = first_stream_picture(*status->frame_url, nullptr);
    ASSERT_TRUE(streamed.has_value());
    expect_all_but_a_few(count_jpeg(*streamed, from_rgb(kShared), 40), 400u * 300);
    ASSERT_TRUE(native_capture::native_capture_stop_session(*capture).has_value());
  }

  auto preview = preview_of(*screen_, id);
  ASSERT_TRUE(preview.has_value());
  expect_all_but_a_few(count_jpeg(*preview, from_rgb(kShared), 40), 400u * 300);
  // The screen itself still shows the cover over the shared window.
  auto screen = screen_->monitor_screenshot(screen_->list_monitors().value().at(0));
  ASSERT_TRUE(screen.has_value());
  auto on_screen = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = screen->pixels.data() + (std::size_t{y} * screen->width + x) * 4;
    return screen->format == platform::PixelFormat::kBgra ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
  };
  // (1820, 500) lies inside the cover, which spans 1720 to 1920 and 400 to 600.
  EXPECT_TRUE(near(on_screen(1820, 500), from_rgb(0x20C020), 2));
  // (1820, 650) lies below the cover but still inside the shared window, which reaches down to y
  // 700.
  EXPECT_TRUE(near(on_screen(1820, 650), from_rgb(kShared), 2));
}

TEST_F(CaptureIntegrationTest, MonitorOnTheScreenshotEngine) {
  capture_test::TestWindow patch(display_, {kPatchX, kPatchY, 200, 150, kPatchColour, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, true, true});
  ASSERT_TRUE(patch.wait_viewable());
  auto capture = state(false);
  auto status =
      native_capture::native_capture_start_session(*capture, "monitor:0", std::nullopt, std::nullopt);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->engine, "screenshot");
  // With no width given the screenshot engine caps width at 960, half the monitor, so frames are
  // 960 x 540.
  EXPECT_EQ(status->max_width, 960u);
  auto frame = fetch_frame(*status->frame_url);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->head.header("Content-Type"), "image/jpeg");
  auto decoded = capture_test::decode_jpeg(reinterpret_cast<const std::uint8_t*>(frame->body.data()),
                                           frame->body.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 960);
  EXPECT_EQ(decoded->height, 540);
  EXPECT_TRUE(
      near(jpeg_pixel(*decoded, (kPatchX + 100) / 2, (kPatchY + 75) / 2), from_rgb(kPatchColour), 32));
  ASSERT_TRUE(native_capture::native_capture_stop_session(*capture).has_value());
}

}  // namespace
