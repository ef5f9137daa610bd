// The frame server on loopback, each measurement beside its baseline:
//   raw frames served to a polling client  vs  the same bytes over a bare socket;
//   MJPEG parts fed by a 60 fps producer   vs  TurboJPEG alone on the same pixels
//                                              (with the encodes per part and the frames skipped);
//   publish-to-client latency              vs  a bare socket write of the same bytes.
// The frames are a chat client's window as raw BGRA, not a synthetic pattern.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native_capture/frame_server.hpp"
#include "native_capture/mjpeg_frame.hpp"
#include "screen_scene.hpp"

namespace {

using namespace std::chrono_literals;
using native_capture::CapturedFrame;
using native_capture::LatestFrame;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr const char* kOrigin = "app://localhost";

// Builds the chat scene's pixels once, on the first call, and then returns the same shared buffer
// to every caller. Each published frame and the bare server therefore send identical bytes, with
// no new copy per frame.
native_capture::FrameBytes screen_pixels() {
  static auto pixels = [] {
    platform::Image scene = bench::chat_scene(kWidth, kHeight);
    return std::make_shared<const native_capture::PixelBytes>(native_capture::pixel_bytes(scene.pixels));
  }();
  return pixels;
}

// Every call of TurboJPEG's encoder in this process, the frame server's included.
std::atomic<std::uint64_t> jpeg_encodes{0};

// Builds a raw BGRA frame around the shared pixels, so calls differ only in sequence. byte_length
// is read from the buffer, so it matches what the server sends: 1920 × 1080 × 4 = 8,294,400 bytes.
CapturedFrame raw_frame(std::uint64_t sequence) {
  CapturedFrame frame;
  frame.sequence = sequence;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.captured_at = 1;
  frame.content_type = std::string(native_capture::kContentTypeBgra);
  frame.bytes = screen_pixels();
  frame.byte_length = frame.bytes->size();
  frame.capture_fps = 60;
  return frame;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL makes a write to a closed peer
// return an error instead of raising SIGPIPE. Returns false on an error or a zero-byte send.
bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer closes (at most 10 s); the byte count.
std::size_t read_to_end(int fd, std::vector<char>& buffer) {
  std::size_t total = 0;
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    // A poll time-out only re-checks the deadline. recv returning 0 (the peer closed) or an error
    // ends the read with whatever count had arrived.
    if (::poll(&entry, 1, 1000) <= 0) continue;
    ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

// Reads exactly `size` bytes (at most 10 s); false on close or time-out.
bool read_exactly(int fd, std::vector<char>& buffer, std::size_t size) {
  std::size_t total = 0;
  auto deadline = Clock::now() + 10s;
  while (total < size && Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 1000) <= 0) continue;
    // Asks for no more than the bytes still missing, so nothing past `size` is taken from the
    // socket.
    ssize_t got = ::recv(fd, buffer.data(), std::min(buffer.size(), size - total), 0);
    if (got <= 0) return false;
    total += static_cast<std::size_t>(got);
  }
  return total == size;
}

// In these benchmarks, after = latest - 1 fetches the frame just published at once. after = latest
// makes the server wait for the next publish.
std::string frame_request(std::uint16_t port, std::uint64_t after) {
  return "GET /native-capture/frame?after=" + std::to_string(after) +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: app://localhost\r\n\r\n";
}

struct RunningServer {
  RunningServer() {
    auto started = native_capture::start_frame_server(stop, slot, kOrigin);
    if (!started) return;
    server = std::move(*started);
    port = static_cast<std::uint16_t>(
        std::stoul(server.frame_url.substr(std::string_view("http://127.0.0.1:").size())));
  }
  // Sets the stop flag before joining, so the server thread can see it and return.
  ~RunningServer() {
    stop->store(true);
    if (server.thread.joinable()) (void)server.thread.join();
  }
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LatestFrame> slot = std::make_shared<LatestFrame>();
  native_capture::FrameServer server;
  std::uint16_t port = 0;
};

// A bare loopback server that answers every connection with the same bytes.
struct BareServer {
  // Binds to port 0 on loopback so the kernel picks a free port, then reads the chosen port back
  // with getsockname.
  BareServer() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(listener, 16);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~BareServer() { ::close(listener); }
  int listener = -1;
  std::uint16_t port = 0;
};

// Each iteration is one full poll: connect, request the newest frame, read until the server
// closes, then publish the next frame so the following request has something newer. bytes adds up
// whole responses, headers included.
void BM_FrameServerRawFramesToPollingClient(benchmark::State& state) {
  RunningServer server;
  std::vector<char> buffer(1 << 20);
  std::uint64_t sequence = 0;
  server.slot->publish(raw_frame(++sequence));
  std::size_t bytes = 0;
  for (auto _ : state) {
    int fd = connect_loopback(server.port);
    // sequence - 1 asks for the frame published just before, so the answer comes at once.
    send_text(fd, frame_request(server.port, sequence - 1));
    bytes += read_to_end(fd, buffer);
    ::close(fd);
    server.slot->publish(raw_frame(++sequence));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameServerRawFramesToPollingClient)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs the same request-and-read round, but against a thread that answers every connection with
// the raw pixels alone, with no HTTP headers.
void BM_BareSocketSameBytes(benchmark::State& state) {
  BareServer bare;
  std::atomic<bool> done{false};
  std::thread serving([&] {
    const auto pixels = screen_pixels();
    while (!done.load()) {
      pollfd entry{bare.listener, POLLIN, 0};
      // The 50 ms poll time-out bounds how long the thread takes to see done once the timed loop
      // ends.
      if (::poll(&entry, 1, 50) <= 0) continue;
      int connection = ::accept(bare.listener, nullptr, nullptr);
      if (connection < 0) continue;
      char request[1024];
      (void)::recv(connection, request, sizeof request, 0);
      int on = 1;
      ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      send_text(connection, std::string_view(reinterpret_cast<const char*>(pixels->data()), pixels->size()));
      ::close(connection);
    }
  });
  std::vector<char> buffer(1 << 20);
  std::size_t bytes = 0;
  for (auto _ : state) {
    int fd = connect_loopback(bare.port);
    send_text(fd, frame_request(bare.port, 0));
    bytes += read_to_end(fd, buffer);
    ::close(fd);
  }
  done.store(true);
  serving.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSocketSameBytes)->UseRealTime()->Unit(benchmark::kMillisecond);

// The stream as a page reads it while a capture delivers 60 frames a second.
void BM_MjpegStreamFedByRawFrames(benchmark::State& state) {
  RunningServer server;
  std::atomic<bool> done{false};
  // Publishes on an absolute schedule: next advances 16,667 µs per frame, so a late wake-up is
  // made up instead of drifting. This gives about 60 frames a second.
  std::thread producer([&] {
    std::uint64_t sequence = 0;
    auto next = Clock::now();
    while (!done.load()) {
      server.slot->publish(raw_frame(++sequence));
      next += std::chrono::microseconds(16'667);
      std::this_thread::sleep_until(next);
    }
  });
  int fd = connect_loopback(server.port);
  send_text(fd, "GET /native-capture/mjpeg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                    "\r\nOrigin: app://localhost\r\n\r\n");
  std::string pending;
  std::vector<char> buffer(1 << 20);
  std::uint64_t last_sequence = 0;
  std::uint64_t skipped = 0;
  // Each part: a head ending in an empty line with its length and sequence, the JPEG, CR LF.
  auto next_part = [&]() -> bool {
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
      // Content-Length and the sequence are read from the text after the boundary; 16 and 21 are
      // the lengths of their header prefixes.
      std::size_t boundary = pending.find("--telvanorframe\r\n");
      std::size_t head_end =
          boundary == std::string::npos ? std::string::npos : pending.find("\r\n\r\n", boundary);
      if (head_end != std::string::npos) {
        std::size_t length = std::stoul(pending.substr(pending.find("Content-Length: ", boundary) + 16));
        std::uint64_t sequence =
            std::stoull(pending.substr(pending.find("X-Telvanor-Sequence: ", boundary) + 21));
        // A part is complete once pending holds the head, 4 bytes of blank line, the JPEG and 2
        // bytes of CR LF. With head_end 60 and length 100000, end = 60 + 4 + 100000 + 2 = 100066.
        std::size_t end = head_end + 4 + length + 2;
        if (pending.size() >= end) {
          // A jump in sequence counts frames the stream never sent: going from 7 to 10 adds 2. The
          // first part only sets last_sequence.
          if (last_sequence != 0 && sequence > last_sequence + 1) skipped += sequence - last_sequence - 1;
          last_sequence = sequence;
          pending.erase(0, end);
          return true;
        }
      }
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 1000) <= 0) continue;
      ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return false;
      pending.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return false;
  };
  // One part is read before timing, so the connection setup and first encode stay outside the
  // loop. Encodes and skips count from here.
  next_part();
  const std::uint64_t encodes_before = jpeg_encodes.load();
  skipped = 0;
  for (auto _ : state) {
    if (!next_part()) {
      state.SkipWithError("stream ended");
      break;
    }
  }
  const double parts = static_cast<double>(state.iterations());
  // The process-wide counter's difference covers every tjCompress2 call made meanwhile, from any
  // thread.
  const double encodes = static_cast<double>(jpeg_encodes.load() - encodes_before);
  ::close(fd);
  done.store(true);
  producer.join();
  state.counters["parts/s"] = benchmark::Counter(parts, benchmark::Counter::kIsRate);
  // Counted from the part before the first timed one: encodes per part stays 1 when each part is encoded
  // once.
  state.counters["encodes/part"] = parts > 0 ? encodes / parts : 0;
  state.counters["skipped/part"] = parts > 0 ? static_cast<double>(skipped) / parts : 0;
}
// Fixed at 600 parts, about 10 s at the producer's 60 fps.
BENCHMARK(BM_MjpegStreamFedByRawFrames)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);

// The baseline of a part: TurboJPEG alone, one handle and buffer, on the same
// pixels and with the stream's settings.
void BM_JpegEncoderAlone(benchmark::State& state) {
  const auto pixels = screen_pixels();
  tjhandle handle = tjInitCompress();
  // This is the worst-case size TurboJPEG gives for this frame, so TJFLAG_NOREALLOC always has
  // room. length is reset each time because tjCompress2 writes the output size into it.
  const unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
  unsigned char* jpeg = tjAlloc(static_cast<int>(capacity));
  for (auto _ : state) {
    unsigned long length = capacity;
    tjCompress2(handle, pixels->data(), kWidth, kWidth * 4, kHeight, TJPF_BGRX, &jpeg, &length, TJSAMP_420,
                native_capture::kStreamJpegQuality, TJFLAG_NOREALLOC | TJFLAG_FASTDCT);
    benchmark::DoNotOptimize(jpeg);
  }
  tjFree(jpeg);
  tjDestroy(handle);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JpegEncoderAlone)->UseRealTime()->Unit(benchmark::kMillisecond);

// From publishing a raw frame to the waiting client holding all its bytes.
void BM_PublishToClientLatency(benchmark::State& state) {
  RunningServer server;
  std::vector<char> buffer(1 << 20);
  std::uint64_t sequence = 0;
  server.slot->publish(raw_frame(++sequence));
  // With manual time, only the span from publish to the last byte received is reported.
  // Connecting, sending and the 10 ms wait stay outside it.
  for (auto _ : state) {
    int fd = connect_loopback(server.port);
    // after = sequence asks for a frame newer than the latest, so the answer can only come after
    // the publish below.
    send_text(fd, frame_request(server.port, sequence));
    std::this_thread::sleep_for(10ms);  // the server is now polling for a newer frame
    auto published = Clock::now();
    server.slot->publish(raw_frame(++sequence));
    read_to_end(fd, buffer);
    auto held = Clock::now();
    ::close(fd);
    state.SetIterationTime(std::chrono::duration<double>(held - published).count());
  }
}
BENCHMARK(BM_PublishToClientLatency)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same bytes written on a signal to a client already connected, by a
// writer thread that waits for the signal.
void BM_BareSocketWriteLatency(benchmark::State& state) {
  BareServer bare;
  std::vector<char> buffer(1 << 20);
  const auto pixels = screen_pixels();
  // The client connects before accept so that accept finds it waiting. This one connection stays
  // open for every iteration, so no connect is measured.
  int client = connect_loopback(bare.port);
  int connection = ::accept(bare.listener, nullptr, nullptr);
  int on = 1;
  ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::mutex mutex;
  std::condition_variable signal;
  std::uint64_t requested = 0;
  bool done = false;
  // The writer compares frames written with frames requested, so a notify sent before it starts
  // waiting is not lost. The lock is dropped around send so the timed thread can request without
  // blocking.
  std::thread writer([&] {
    std::uint64_t written = 0;
    std::unique_lock<std::mutex> hold(mutex);
    while (true) {
      signal.wait(hold, [&] { return done || requested > written; });
      if (done) return;
      ++written;
      hold.unlock();
      send_text(connection, std::string_view(reinterpret_cast<const char*>(pixels->data()), pixels->size()));
      hold.lock();
    }
  });
  for (auto _ : state) {
    auto published = Clock::now();
    {
      std::lock_guard<std::mutex> hold(mutex);
      ++requested;
    }
    signal.notify_one();
    // Reads exactly one frame's bytes, because the connection stays open between frames and never
    // signals an end.
    bool ok = read_exactly(client, buffer, pixels->size());
    auto held = Clock::now();
    if (!ok) {
      state.SkipWithError("short read");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(held - published).count());
  }
  {
    std::lock_guard<std::mutex> hold(mutex);
    // Set under the mutex so the writer cannot miss it between testing its predicate and going to
    // sleep.
    done = true;
  }
  signal.notify_one();
  writer.join();
  ::close(connection);
  ::close(client);
}
BENCHMARK(BM_BareSocketWriteLatency)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Calls to tjCompress2 that bind to this definition are counted, then forwarded unchanged. The
// forward goes to the next definition in lookup order, found once through dlsym with RTLD_NEXT.
extern "C" int tjCompress2(tjhandle handle, const unsigned char* source, int width, int pitch, int height,
                           int format, unsigned char** jpeg, unsigned long* size, int subsampling,
                           int quality, int flags) {
  using Encode = int (*)(tjhandle, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*,
                         int, int, int);
  static const auto real = reinterpret_cast<Encode>(::dlsym(RTLD_NEXT, "tjCompress2"));
  jpeg_encodes.fetch_add(1);
  return real(handle, source, width, pitch, height, format, jpeg, size, subsampling, quality, flags);
}

// Defines main, which runs every benchmark registered with BENCHMARK in this file.
BENCHMARK_MAIN();
