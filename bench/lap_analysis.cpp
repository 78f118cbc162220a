// The lap analysis the panel runs per request: corners of two 3,000-sample laps and their
// comparison (traces and the corner table), as the compare view asks for them.
#include <benchmark/benchmark.h>

#include <memory>

#include "../tests/web/synthetic_laps.h"
#include "core/analysis/corners.h"
#include "core/analysis/lap_compare.h"

namespace {

pistaro::LapPtr lap(double pace) {
  pistaro::testing::SyntheticLapRecipe recipe;
  recipe.sample_count = 3000;
  recipe.pace = pace;
  return std::make_shared<const pistaro::LapData>(pistaro::testing::synthetic_lap(recipe));
}

void BM_CornersAndComparison3000Samples(benchmark::State& state) {
  const pistaro::LapPtr a = lap(1.0);
  const pistaro::LapPtr b = lap(1.01);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pistaro::compare_laps(a, b));
    benchmark::DoNotOptimize(pistaro::compare_corners(*a, *b));
  }
}
BENCHMARK(BM_CornersAndComparison3000Samples)->Unit(benchmark::kMillisecond);

void BM_CornersOfOneLap3000Samples(benchmark::State& state) {
  const pistaro::LapPtr a = lap(1.0);
  for (auto _ : state) benchmark::DoNotOptimize(pistaro::find_corners(*a));
}
BENCHMARK(BM_CornersOfOneLap3000Samples)->Unit(benchmark::kMillisecond);

}  // namespace
