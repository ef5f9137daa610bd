// Reading a page's call: the framework's quick reader beside nlohmann's own
// reader on the same text, for a small call and for one with 64 KiB of text.

#include <benchmark/benchmark.h>

#include <string>

#include "framework/json/json_reader.hpp"

namespace {

std::string call_text(std::size_t text_size) {
  return R"({"doc":"k2x9w1lq8z","id":17,"cmd":"echo","args":{"text":")" + std::string(text_size, 'x') +
         R"(","i":5}})";
}

void BM_ReadJson(benchmark::State& state) {
  const std::string text = call_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fw::read_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Baseline_NlohmannParse(benchmark::State& state) {
  const std::string text = call_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fw::Json::parse(text, nullptr, false));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ReadJson)->Arg(16)->Arg(64 << 10);
BENCHMARK(BM_Baseline_NlohmannParse)->Arg(16)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();
