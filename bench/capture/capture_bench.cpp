// Costs of the capture pipeline's hot steps, each beside a baseline measured
// in the same run:
//   the 4K -> 1080p downscale   vs  copying the source rows it reads (and the output's memcpy);
//   base64 of a raw frame       vs  copying the base64 text's bytes;
//   our JPEG of screen content  vs  TurboJPEG called alone on the same pixels;
//   one screenshot cycle        vs  a bare grab + TurboJPEG of the same screen, and ffmpeg's
//                                   x11grab + mjpeg as a whole-process peer;
//   a window's own pixels       vs  a bare grab of the screen's area under it (the same pixels
//   (Composite)                     when nothing covers it): held between grabs, as a session
//                                   does, and set up for each grab, as a preview does.
// The screen benchmarks show a chat client's window over the whole of $DISPLAY.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "native_capture/capture_loop.hpp"
#include "native_capture/downscale.hpp"
#include "native_capture/image.hpp"
#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"
#include "screen_scene.hpp"

namespace {

constexpr int kScreenshotQuality = 28;

std::vector<std::uint8_t> noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(42);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

const platform::Image& scene_1080p() {
  static const platform::Image scene = bench::chat_scene(1920, 1080);
  return scene;
}

void BM_Downscale4kTo1080p(benchmark::State& state) {
  auto source = noise(3840u * 2160u * 4u);
  for (auto _ : state) {
    auto out = native_capture::downscale_pixels(source, 3840, 2160, 1920, 1080);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 4);
}
BENCHMARK(BM_Downscale4kTo1080p)->Unit(benchmark::kMillisecond);

// The floor of a row-sampling downscale: each source row it reads, copied whole.
void BM_Baseline_CopySourceRowsOfDownscale(benchmark::State& state) {
  auto source = noise(3840u * 2160u * 4u);
  const std::size_t row = 3840u * 4u;
  std::vector<std::uint8_t> out(row * 1080);
  for (auto _ : state) {
    for (std::size_t y = 0; y < 1080; ++y)
      std::memcpy(out.data() + y * row, source.data() + 2 * y * row, row);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_Baseline_CopySourceRowsOfDownscale)->Unit(benchmark::kMillisecond);

void BM_Baseline_Memcpy1080pFrame(benchmark::State& state) {
  auto source = noise(1920u * 1080u * 4u);
  std::vector<std::uint8_t> out(source.size());
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_Baseline_Memcpy1080pFrame)->Unit(benchmark::kMillisecond);

void BM_Base64Of1080pFrame(benchmark::State& state) {
  auto source = noise(1920u * 1080u * 4u);
  std::string out;
  for (auto _ : state) {
    base::base64_encode_into(source, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_Base64Of1080pFrame)->Unit(benchmark::kMillisecond);

void BM_Baseline_MemcpyOfBase64Size(benchmark::State& state) {
  auto source = noise(base::base64_encoded_size(1920u * 1080u * 4u));
  std::string out(source.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.size()));
}
BENCHMARK(BM_Baseline_MemcpyOfBase64Size)->Unit(benchmark::kMillisecond);

// From the pixels as the screen holds them (BGRX) to the JPEG bytes.
void BM_JpegOfScreenContent(benchmark::State& state) {
  const platform::Image& image = scene_1080p();
  int quality = static_cast<int>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = native_capture::encode_jpeg(image, quality);
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JpegOfScreenContent)->Arg(28)->Arg(45)->Unit(benchmark::kMillisecond);

// One TurboJPEG handle and buffer, encoding the screen's BGRX pixels in place.
class BareEncoder {
 public:
  BareEncoder() : handle_(tjInitCompress()), capacity_(tjBufSize(3840, 2160, TJSAMP_420)) {
    buffer_ = tjAlloc(static_cast<int>(capacity_));
  }
  ~BareEncoder() {
    tjFree(buffer_);
    tjDestroy(handle_);
  }
  unsigned long encode(const std::uint8_t* pixels, int width, int stride, int height, int quality) {
    unsigned long length = capacity_;
    if (tjCompress2(handle_, pixels, width, stride, height, TJPF_BGRX, &buffer_, &length, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC) != 0) {
      return 0;
    }
    benchmark::DoNotOptimize(buffer_);
    return length;
  }

 private:
  tjhandle handle_;
  unsigned long capacity_;
  unsigned char* buffer_ = nullptr;
};

void BM_Baseline_TurboJpegAlone(benchmark::State& state) {
  const platform::Image& image = scene_1080p();
  BareEncoder encoder;
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes = encoder.encode(image.pixels.data(), 1920, 1920 * 4, 1080, static_cast<int>(state.range(0)));
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Baseline_TurboJpegAlone)->Arg(28)->Arg(45)->Unit(benchmark::kMillisecond);

// One cycle of the screenshot engine on the first monitor of $DISPLAY, at full size.
void BM_ScreenshotCycle1080pMonitor(benchmark::State& state) {
  auto library = platform::make_x11_screen_capture();
  native_capture::CaptureTarget target{library->list_monitors().value().front()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::optional<native_capture::CapturedFrame> frame;
    auto taken = native_capture::use_source_image(*library, target, [&](const platform::ImageView& image) {
      frame = native_capture::encode_native_frame(image, 1920).value();
    });
    if (!taken || !frame) {
      state.SkipWithError("no screenshot");
      return;
    }
    bytes = frame->byte_length;
    benchmark::DoNotOptimize(frame->bytes);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Baseline_BareGrabAndTurboJpeg(benchmark::State& state) {
  auto connection = platform::x11::Connection::open();
  platform::x11::ScreenGrabber grabber(**connection);
  BareEncoder encoder;
  const std::uint32_t width = connection.value()->screen().width_in_pixels;
  const std::uint32_t height = connection.value()->screen().height_in_pixels;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto image = grabber.grab(0, 0, width, height);
    bytes = encoder.encode(image->data, static_cast<int>(image->width), static_cast<int>(image->stride),
                           static_cast<int>(image->height), kScreenshotQuality);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  state.counters["shared_memory"] = grabber.uses_shared_memory() ? 1 : 0;
  state.counters["cycles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole-screen window of the scene, read from its own pixmap. Arg 1: the
// window stays held between grabs (a session); 0: each grab redirects it and
// gives it back (a preview).
void BM_WindowScreenshot1080p(benchmark::State& state, xcb_window_t window) {
  auto library = platform::make_x11_screen_capture();
  const platform::WindowHandle handle{window};
  const bool held = state.range(0) == 1;
  if (held) library->hold_window(handle);
  for (auto _ : state) {
    auto taken = library->use_window_screenshot(
        handle, [](const platform::ImageView& image) { benchmark::DoNotOptimize(image.data); });
    if (!taken) {
      state.SkipWithError("no window screenshot");
      break;
    }
  }
  if (held) library->release_window(handle);
}

void BM_Baseline_BareScreenGrab(benchmark::State& state) {
  auto connection = platform::x11::Connection::open();
  platform::x11::ScreenGrabber grabber(**connection);
  for (auto _ : state) {
    auto image = grabber.grab(0, 0, connection.value()->screen().width_in_pixels,
                              connection.value()->screen().height_in_pixels);
    benchmark::DoNotOptimize(image->data);
  }
  state.counters["shared_memory"] = grabber.uses_shared_memory() ? 1 : 0;
}

// ffmpeg grabbing the same display as fast as it can (MIT-SHM, one encoder
// thread) and writing MJPEG to a pipe that this process drains. The time is
// the whole run's per frame, process start included.
void BM_Peer_FfmpegX11grabMjpeg(benchmark::State& state) {
  constexpr int kFrames = 240;
  auto connection = platform::x11::Connection::open();
  const std::string size = std::to_string(connection.value()->screen().width_in_pixels) + "x" +
                           std::to_string(connection.value()->screen().height_in_pixels);
  const std::string command =
      "ffmpeg -hide_banner -loglevel error -nostdin -f x11grab -framerate 1000 -video_size " + size + " -i " +
      std::getenv("DISPLAY") + " -frames:v " + std::to_string(kFrames) + " -c:v mjpeg -q:v " +
      std::to_string(state.range(0)) + " -threads 1 -f mjpeg -";
  std::vector<char> buffer(1 << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("ffmpeg did not start");
      return;
    }
    bytes = 0;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) bytes += got;
    int status = ::pclose(pipe);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (status != 0 || bytes == 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(elapsed / kFrames);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes) / kFrames;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::unique_ptr<bench::ShownScene> shown;
  if (platform::x11::Connection::open()) shown = bench::ShownScene::show(scene_1080p());
  if (shown) {
    benchmark::RegisterBenchmark("BM_ScreenshotCycle1080pMonitor", BM_ScreenshotCycle1080pMonitor)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Baseline_BareGrabAndTurboJpeg", BM_Baseline_BareGrabAndTurboJpeg)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Baseline_BareScreenGrab", BM_Baseline_BareScreenGrab)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WindowScreenshot1080p", BM_WindowScreenshot1080p, shown->window())
        ->Arg(1)
        ->Arg(0)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Peer_FfmpegX11grabMjpeg", BM_Peer_FfmpegX11grabMjpeg)
        ->Arg(8)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  } else {
    std::cerr << "no X display: the screenshot benchmarks are skipped\n";
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
