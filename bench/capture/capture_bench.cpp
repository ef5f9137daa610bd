// Costs of the capture pipeline's hot steps, each beside a baseline measured
// in the same run: the downscale and base64 against copying the same bytes,
// our JPEG encoding against TurboJPEG called alone, and one screenshot cycle
// against the bare screen grab.

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "base/base64.hpp"
#include "native_capture/capture_loop.hpp"
#include "native_capture/downscale.hpp"
#include "native_capture/image.hpp"
#include "platform/screen_capture/x11_connection.hpp"
#include "platform/screen_capture/x11_screen_capture.hpp"
#include "platform/screen_capture/x11_screen_grabber.hpp"

namespace {

std::vector<std::uint8_t> noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(42);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Something like a desktop: flat panels, a gradient, and rows of small glyph-like marks.
platform::RgbaImage screen_content(std::uint32_t width, std::uint32_t height) {
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * width + x) * 4];
      if (x < width / 5) {
        p[0] = 32, p[1] = 34, p[2] = 40;  // side bar
      } else if (y < 48) {
        p[0] = static_cast<std::uint8_t>(x * 255 / width), p[1] = 90, p[2] = 160;  // title gradient
      } else {
        bool glyph = (y % 22) < 14 && (x % 9) < 6 && (random() % 3) == 0;
        std::uint8_t v = glyph ? 30 : 245;
        p[0] = v, p[1] = v, p[2] = v;
      }
      p[3] = 255;
    }
  }
  return image;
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

void BM_Baseline_Memcpy1080pFrame(benchmark::State& state) {
  auto source = noise(1920u * 1080u * 4u);
  for (auto _ : state) {
    std::vector<std::uint8_t> out(source.size());
    std::memcpy(out.data(), source.data(), source.size());
    benchmark::DoNotOptimize(out.data());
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
  }
  state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 4);
}
BENCHMARK(BM_Baseline_MemcpyOfBase64Size)->Unit(benchmark::kMillisecond);

void BM_JpegOfScreenContent(benchmark::State& state) {
  auto image = screen_content(1920, 1080);
  int quality = static_cast<int>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = native_capture::encode_jpeg(image, quality, std::size_t{1920 * 1080 / 8});
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JpegOfScreenContent)->Arg(28)->Arg(45)->Unit(benchmark::kMillisecond);

void BM_Baseline_TurboJpegAlone(benchmark::State& state) {
  auto image = screen_content(1920, 1080);
  int quality = static_cast<int>(state.range(0));
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = tjAlloc(static_cast<int>(tjBufSize(1920, 1080, TJSAMP_420)));
  unsigned long size = tjBufSize(1920, 1080, TJSAMP_420);
  for (auto _ : state) {
    unsigned long length = size;
    tjCompress2(handle, image.rgba.data(), 1920, 1920 * 4, 1080, TJPF_RGBX, &buffer, &length, TJSAMP_420,
                quality, TJFLAG_NOREALLOC);
    benchmark::DoNotOptimize(buffer);
  }
  tjFree(buffer);
  tjDestroy(handle);
}
BENCHMARK(BM_Baseline_TurboJpegAlone)->Arg(28)->Arg(45)->Unit(benchmark::kMillisecond);

// One cycle of the screenshot engine on the first monitor of $DISPLAY.
void BM_ScreenshotCycle1080pMonitor(benchmark::State& state) {
  auto library = platform::make_x11_screen_capture();
  native_capture::CaptureTarget target{library->list_monitors().value().front()};
  for (auto _ : state) {
    auto image = native_capture::capture_source_image(*library, target);
    auto frame = native_capture::encode_native_frame(*image, 1920);
    benchmark::DoNotOptimize(frame->bytes);
  }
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (platform::x11::Connection::open()) {
    benchmark::RegisterBenchmark("BM_ScreenshotCycle1080pMonitor", BM_ScreenshotCycle1080pMonitor)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Baseline_BareScreenGrab", BM_Baseline_BareScreenGrab)
        ->Unit(benchmark::kMillisecond);
  } else {
    std::cerr << "no X display: the screenshot benchmarks are skipped\n";
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
