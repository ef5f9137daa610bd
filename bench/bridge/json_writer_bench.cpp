// Writing an answer: the framework's writer beside nlohmann's own compact
// writer on the same value, for a small answer and for one with 64 KiB of
// text, ASCII or French (accented letters and typographic apostrophes every
// few bytes), and a plain copy of the text as the floor.

#include <benchmark/benchmark.h>

#include <string>

#include "framework/json/json_writer.hpp"

namespace {

std::string text_of(std::size_t size, bool french) {
  const std::string piece = french ? "l’été à Sète, " : "plain text, ";
  std::string text;
  while (text.size() < size) text += piece;
  text.resize(size);
  // Never end inside a character.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xc0) text.pop_back();
  return text;
}

fw::OrderedJson answer_of(const benchmark::State& state) {
  return fw::OrderedJson{{"text", text_of(static_cast<std::size_t>(state.range(0)), state.range(1) != 0)},
                         {"i", 5},
                         {"ok", true}};
}

void BM_WriteJson(benchmark::State& state) {
  const fw::OrderedJson answer = answer_of(state);
  for (auto _ : state) benchmark::DoNotOptimize(fw::write_json(answer));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Baseline_NlohmannDump(benchmark::State& state) {
  const fw::OrderedJson answer = answer_of(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer.dump(-1, ' ', false, fw::OrderedJson::error_handler_t::replace));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Baseline_CopyOfTheText(benchmark::State& state) {
  const std::string text = text_of(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"bytes", "french"})->Args({16, 0})->Args({64 << 10, 0})->Args({64 << 10, 1});
}

BENCHMARK(BM_WriteJson)->Apply(sizes);
BENCHMARK(BM_Baseline_NlohmannDump)->Apply(sizes);
BENCHMARK(BM_Baseline_CopyOfTheText)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
