// One refresh tick of the overlay's recorder work: update, the live window, the reference window
// and the delta, on a long lap (3,000 to 6,000 current samples) against a 3,000-sample reference.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench_frames.h"
#include "core/analysis/lap_recorder.h"
#include "core/library/reference_shelf.h"
#include "core/session/lap_outlet.h"

namespace pistaro {
namespace {

constexpr double TRACK_M = 8400.0;
constexpr int LAP_FRAMES = 6000;  // 1.4 m a frame, about 150 km/h at 30 frames a second
constexpr int START_FRAME = 3000;

const bench::BenchLap LAP{"Bench Ring", "Bench Car", TRACK_M, LAP_FRAMES, 0.01};

TelemetryFrame frame_at(int i) {
  TelemetryFrame f = bench::lap_frame(LAP, i);
  f.last_lap_time_s = 200.5;
  return f;
}

LapPtr reference_lap() { return bench::reference_lap(LAP, 195.0, 0.065); }

void BM_RecorderTick(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "pistaro-bench-recorder-tick";
  {
    std::vector<TelemetryFrame> frames;
    for (int i = 0; i < LAP_FRAMES; ++i) frames.push_back(frame_at(i));

    // As in the overlay: the committed lap goes to an outlet (here without library or site).
    auto shelf = std::make_shared<ReferenceShelf>(dir);
    LapRecorder start(shelf, 80,
                      std::make_shared<LapOutlet>(LapOutletOptions{.references = shelf}));
    start.seed_reference(reference_lap());
    for (int i = 0; i < START_FRAME; ++i) start.update(frames[i]);
    LapRecorder recorder = start;

    ChannelWindow live;
    ChannelWindow ref;
    int i = START_FRAME;
    for (auto _ : state) {
      if (i == LAP_FRAMES) {
        state.PauseTiming();
        recorder = start;
        i = START_FRAME;
        state.ResumeTiming();
      }
      const TelemetryFrame& f = frames[i++];
      benchmark::DoNotOptimize(recorder.update(f));
      recorder.current_window(live, 120.0);
      recorder.reference_channels().window(ref, live.center_m, 120.0, 180);
      benchmark::DoNotOptimize(recorder.delta_to_reference(f.lap_distance_m, f.current_time_s));
      benchmark::DoNotOptimize(live.distance.data());
      benchmark::DoNotOptimize(ref.distance.data());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_RecorderTick)->Repetitions(9)->ReportAggregatesOnly(true);

// The live window alone, at the end of a 3,000-sample lap.
void BM_CurrentWindow(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "pistaro-bench-current-window";
  {
    LapRecorder recorder(std::make_shared<ReferenceShelf>(dir));
    for (int i = 0; i < 3000; ++i) recorder.update(frame_at(i));
    ChannelWindow live;
    for (auto _ : state) {
      recorder.current_window(live, 120.0);
      benchmark::DoNotOptimize(live.distance.data());
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_CurrentWindow)->Repetitions(9)->ReportAggregatesOnly(true);

// The reference window alone (the interpolator's share of the tick).
void BM_ReferenceWindow(benchmark::State& state) {
  ChannelInterpolator channels(reference_lap());
  ChannelWindow ref;
  double center = 4000.0;
  for (auto _ : state) {
    channels.window(ref, center, 120.0, 180);
    center = center > 8000.0 ? 200.0 : center + 1.4;
    benchmark::DoNotOptimize(ref.distance.data());
  }
}
BENCHMARK(BM_ReferenceWindow)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace pistaro
