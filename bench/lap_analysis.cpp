// The lap analysis the panel runs per request: corners of two 3,000-sample laps and their
// comparison (traces and the corner table), as the compare view asks for them, the corner
// work each lap costs against a track's corners, and the overlay coach's work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "../tests/web/synthetic_laps.h"
#include "core/analysis/corners.h"
#include "core/analysis/lap_compare.h"
#include "core/analysis/lap_trace.h"
#include "core/session/live_coach.h"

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

// Goal ≤ 2 ms: one lap's corner work against a 3,000-sample reference, the track's corners
// found from both, the lap measured at them and its incidents found (traces built beforehand).
void BM_CornerWorkPerLap3000SampleReference(benchmark::State& state) {
  const pistaro::LapTrace reference(*lap(1.0));
  const pistaro::LapTrace driven(*lap(1.01));
  for (auto _ : state) {
    const std::vector<pistaro::Corner> track = pistaro::track_corners({&reference, &driven});
    benchmark::DoNotOptimize(pistaro::corners_of_lap(driven, track));
    benchmark::DoNotOptimize(pistaro::find_incidents(driven));
  }
}
BENCHMARK(BM_CornerWorkPerLap3000SampleReference)->Unit(benchmark::kMillisecond);

// Goal ≤ 2 ms: the same with each corner's time and verdict against the reference, as the lap
// view asks for them (lap_corners), and the lap's incidents.
void BM_CornerVerdictsPerLap3000SampleReference(benchmark::State& state) {
  const pistaro::LapTrace reference(*lap(1.0));
  const pistaro::LapTrace driven(*lap(1.01));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pistaro::lap_corners(driven, &reference));
    benchmark::DoNotOptimize(pistaro::find_incidents(driven));
  }
}
BENCHMARK(BM_CornerVerdictsPerLap3000SampleReference)->Unit(benchmark::kMillisecond);

}  // namespace

// Goal ≤ 2 ms: what the overlay's coach does once for each new reference (its trace, its corners
// and braking points, sorted): the tick that takes up a new reference pays it.
void BM_CoachReferenceWork3000Samples(benchmark::State& state) {
  const pistaro::LapPtr laps[2] = {lap(1.0), lap(1.01)};
  pistaro::LiveCoach coach;
  int i = 0;
  for (auto _ : state) {
    coach.follow(laps[i ^= 1]);
    benchmark::DoNotOptimize(coach.braking_points().data());
  }
  state.counters["corners"] = static_cast<double>(coach.corners().size());
}
BENCHMARK(BM_CoachReferenceWork3000Samples)->Unit(benchmark::kMillisecond);

// The coach over a whole live lap of 3,000 samples against a 3,000-sample reference, one update
// a sample as the ticks give them: the countdown looked up on each, each corner judged once as the
// car leaves it. The time is the lap's (each update timed as well); per_tick is its share of one
// tick, in seconds, and corner_update_median_us the median update that judges a corner.
void BM_CoachLiveLap3000Samples(benchmark::State& state) {
  const pistaro::LapPtr reference = lap(1.0);
  const pistaro::LapPtr driven = lap(1.01);
  pistaro::LiveCoach coach;
  coach.follow(reference);
  std::vector<pistaro::Sample> live;
  live.reserve(driven->samples.size());
  pistaro::TelemetryFrame frame;
  frame.connected = true;
  frame.game_state = pistaro::GAME_INGAME_PLAYING;
  std::vector<double> corner_us;  // the updates that left a corner and judged it
  for (auto _ : state) {
    live.clear();
    for (const pistaro::Sample& s : driven->samples) {
      live.push_back(s);
      frame.lap_distance_m = s.distance_m;
      const std::uint64_t lines = coach.lines_version();
      const auto start = std::chrono::steady_clock::now();
      coach.update(frame, live);
      const auto end = std::chrono::steady_clock::now();
      if (coach.lines_version() != lines) {
        corner_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
    }
  }
  state.counters["lines"] = static_cast<double>(corner_us.size()) / state.iterations();
  std::sort(corner_us.begin(), corner_us.end());
  state.counters["corner_update_median_us"] =
      corner_us.empty() ? 0.0 : corner_us[corner_us.size() / 2];
  state.counters["per_tick"] = benchmark::Counter(
      static_cast<double>(driven->samples.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CoachLiveLap3000Samples)->Unit(benchmark::kMillisecond);
