// The hand-out path of recorded sound: lock the shared buffer, take a 40 ms
// chunk, unlock, encode it in base64; beside a plain copy of the same bytes
// and the encoding alone.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/base64.hpp"
#include "native_system_audio/system_audio_chunks.hpp"
#include "native_system_audio/system_audio_commands.hpp"
#include "native_system_audio/system_audio_shared.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
// 48000 / 25 is 1920 frames, or 40 ms; times two channels and two bytes per sample that gives the
// 7680 bytes one take hands out, which every case reports per iteration.
constexpr std::size_t kChunkBytes = kRate / 25 * kChannels * 2;  // 7680
// Four seconds of the same format, 768000 bytes, so a full buffer yields exactly 100 chunks before
// it needs a refill.
constexpr std::size_t kBufferBytes = std::size_t{kRate} * kChannels * 2 * 4;

// Sets the buffer back to full length and fills it with a byte ramp that wraps from 255 to 0, so
// its content is never constant.
void refill(std::deque<std::uint8_t>& buffer) {
  buffer.resize(kBufferBytes);
  std::uint8_t value = 0;
  for (auto& byte : buffer) byte = value++;
}

void BM_MemcpyChunk(benchmark::State& state) {
  std::vector<std::uint8_t> source(kChunkBytes, 0x5A);
  std::vector<std::uint8_t> target(kChunkBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kChunkBytes);
    // DoNotOptimize together with ClobberMemory keep the compiler from dropping a copy whose
    // result nothing reads.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
}
BENCHMARK(BM_MemcpyChunk);

void BM_Base64ChunkOnly(benchmark::State& state) {
  std::vector<std::uint8_t> source(kChunkBytes, 0x5A);
  std::string encoded;
  for (auto _ : state) {
    base::base64_encode_into(source, encoded);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
}
BENCHMARK(BM_Base64ChunkOnly);

// The inner braces bound the lock guard, so the buffer lock is released before the taken bytes are
// touched again.
void BM_LockTakeChunk(benchmark::State& state) {
  native_system_audio::SystemAudioShared shared;
  refill(*shared.buffer.lock());
  std::vector<std::uint8_t> taken;
  for (auto _ : state) {
    {
      auto buffer = shared.buffer.lock();
      // Once less than one chunk remains, the buffer is refilled under the same lock with the
      // clock stopped, so the refill's cost stays out of the measurement.
      if (buffer->size() < kChunkBytes) {
        state.PauseTiming();
        refill(*buffer);
        state.ResumeTiming();
      }
      native_system_audio::take_system_audio_chunk(*buffer, kRate, kChannels, taken);
    }
    benchmark::DoNotOptimize(taken.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
}
BENCHMARK(BM_LockTakeChunk);

void BM_LockTakeBase64Chunk(benchmark::State& state) {
  native_system_audio::SystemAudioShared shared;
  refill(*shared.buffer.lock());
  std::vector<std::uint8_t> taken;
  std::string encoded;
  for (auto _ : state) {
    {
      auto buffer = shared.buffer.lock();
      if (buffer->size() < kChunkBytes) {
        state.PauseTiming();
        refill(*buffer);
        state.ResumeTiming();
      }
      native_system_audio::take_system_audio_chunk(*buffer, kRate, kChannels, taken);
    }
    // Encoding runs after the lock is released, so only the take is timed under the lock.
    base::base64_encode_into(taken, encoded);
    benchmark::DoNotOptimize(encoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
}
BENCHMARK(BM_LockTakeBase64Chunk);

// The whole read command: state lock, reaping check, buffer lock, take, base64, answer record.
void BM_ReadChunkCommand(benchmark::State& state) {
  native_system_audio::NativeSystemAudioState audio(nullptr);
  auto shared = std::make_shared<native_system_audio::SystemAudioShared>();
  shared->running.store(true);  // a recording that runs, without a thread behind it
  refill(*shared->buffer.lock());
  {
    auto data = audio.data.lock();
    // The worker holds the shared state but no thread, so the read command finds a running
    // recording and takes from the buffer filled above.
    data->worker = native_system_audio::SystemAudioWorker{shared, std::nullopt};
    data->sample_rate = kRate;
    data->channels = kChannels;
  }
  for (auto _ : state) {
    // The size check and the refill each take the buffer lock on their own, and neither keeps it
    // held while the read command runs.
    if (shared->buffer.lock()->size() < kChunkBytes) {
      state.PauseTiming();
      refill(*shared->buffer.lock());
      state.ResumeTiming();
    }
    auto chunk = native_system_audio::native_system_audio_read_chunk(audio);
    benchmark::DoNotOptimize(chunk);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunkBytes));
}
BENCHMARK(BM_ReadChunkCommand);

}  // namespace
