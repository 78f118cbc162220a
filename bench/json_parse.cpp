// Parsing outside JSON with very many members in one object: repeated keys are merged in linear
// time, whatever the member count.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/json_reader.h"

namespace {

void BM_ParseManyMembers(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 1";
  text += "}";
  for (auto _ : state) {
    rapidjson::Document doc = pistaro::json::parse(text);
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_ParseManyMembers)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
