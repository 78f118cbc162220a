// Reading the reference lap on every refresh tick: one window of 180 points, one point.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "core/analysis/channel_interpolator.h"

namespace {

// Builds the same 3,000-sample lap on every run, since the generator has the fixed seed 7;
// distances step 1.4 m, so the last sample lies near 2999 × 1.4 ≈ 4199 m.
pistaro::LapPtr make_reference() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto lap = std::make_shared<pistaro::LapData>();
  for (int i = 0; i < 3000; ++i) {
    // The jitter is at most 0.3 m, below the 1.4 m step, so distances stay strictly increasing.
    const double d = i * 1.4 + unit(rng) * 0.3;
    lap->samples.push_back(
        {d, d / 45.0, 100.0 + 180.0 * unit(rng), unit(rng), unit(rng), 0.0, 4, 6000.0});
  }
  return lap;
}

void BM_Window(benchmark::State& state) {
  const pistaro::ChannelInterpolator interp(make_reference());
  double center = 0.0;
  for (auto _ : state) {
    // Built inside the loop, so each iteration also pays for allocating the window's vectors;
    // BM_WindowInto measures the same call without that cost.
    pistaro::ChannelWindow w;  // fresh vectors every time
    interp.window(w, center);
    benchmark::DoNotOptimize(w.speed.data());
    // Steps 37.3 m and wraps to 0 once past 4200 m, just beyond the last sample, so some windows
    // reach the lap's end.
    center = center > 4200.0 ? 0.0 : center + 37.3;
  }
}
BENCHMARK(BM_Window)->Repetitions(9)->ReportAggregatesOnly();

void BM_WindowInto(benchmark::State& state) {
  const pistaro::ChannelInterpolator interp(make_reference());
  pistaro::ChannelWindow w;
  double center = 0.0;
  for (auto _ : state) {
    interp.window(w, center);  // the same vectors reused
    benchmark::DoNotOptimize(w.speed.data());
    center = center > 4200.0 ? 0.0 : center + 37.3;
  }
}
BENCHMARK(BM_WindowInto)->Repetitions(9)->ReportAggregatesOnly();

void BM_At(benchmark::State& state) {
  const pistaro::ChannelInterpolator interp(make_reference());
  double d = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(interp.at(d));
    // A 3.7 m step is not a multiple of the 1.4 m spacing, so most lookups fall between two
    // samples.
    d = d > 4200.0 ? 0.0 : d + 3.7;
  }
}
BENCHMARK(BM_At)->Repetitions(9)->ReportAggregatesOnly();

void BM_SetLap(benchmark::State& state) {
  const pistaro::LapPtr lap = make_reference();
  pistaro::ChannelInterpolator interp;
  for (auto _ : state) {
    // Hands over the same LapPtr each time, so only set_lap's own work on 3,000 samples is timed.
    interp.set_lap(lap);
    benchmark::DoNotOptimize(interp.ready());
  }
}
BENCHMARK(BM_SetLap)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly();

}  // namespace
