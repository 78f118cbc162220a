// list_laps over a library of 500 laps of 3,000 samples each (about 330 MiB of lap files).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "core/library/storage.h"

namespace {

namespace fs = std::filesystem;

// The listing must return exactly this many laps, or BM_ListLaps reports an error.
constexpr int LAPS = 500;
constexpr int SAMPLES = 3000;

pistaro::LapData make_lap(std::mt19937_64& random, int index) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  pistaro::LapData lap;
  // Alternates between the two tracks by index parity, so the library holds 250 laps of each.
  lap.track = index % 2 ? "Interlagos" : "Spa-Francorchamps";
  lap.car = "Formula Classic Gen3";
  lap.lap_time_s = 80.0 + unit(random) * 20.0;
  lap.max_speed_kmh = 280.0 + unit(random) * 30.0;
  // Each index gets its own creation time, 97.123 s apart.
  lap.created_at = 1765771200.0 + index * 97.123;
  lap.samples.reserve(SAMPLES);
  for (int i = 0; i < SAMPLES; ++i) {
    pistaro::Sample s;
    s.distance_m = i * 1.2345678901 + unit(random) * 0.1;
    s.time_s = i * 0.0301 + unit(random) * 0.001;
    s.speed_kmh = 60.0 + unit(random) * 240.0;
    s.throttle = unit(random);
    s.brake = unit(random);
    s.steering = unit(random) * 2.0 - 1.0;
    s.gear = 1 + i % 6;
    s.rpm = 4000.0 + unit(random) * 4000.0;
    lap.samples.push_back(s);
  }
  for (int i = 0; i < 40; ++i) {
    lap.events.push_back(pistaro::PilotEvent{pistaro::ALL_EVENT_KINDS[i % 4], i * 90.5, i * 2.25,
                                             150.0 + i, unit(random), unit(random)});
  }
  return lap;
}

// Built once for the whole run, removed at exit.
class Library {
 public:
  // The random number in the folder name keeps two runs at the same time from sharing one library.
  Library()
      : root_(fs::temp_directory_path() /
              ("pistaro-bench-list-laps-" + std::to_string(std::random_device{}()))) {
    pistaro::TelemetryStore store(root_ / "data");
    std::mt19937_64 random(42);
    // The generator is seeded once with 42 and shared by all laps, so every run builds the same
    // 500 laps.
    for (int i = 0; i < LAPS; ++i) store.save_lap(make_lap(random, i));
  }
  ~Library() {
    std::error_code ignored;
    // Uses the error_code overload, so a failed removal at exit is ignored instead of throwing
    // from the destructor.
    fs::remove_all(root_, ignored);
  }
  fs::path data() const { return root_ / "data"; }

 private:
  fs::path root_;
};

// A function-local static: the library is built on the first call, inside the first benchmark's
// setup and not at program start, and it is removed when the program exits.
const Library& library() {
  static const Library instance;
  return instance;
}

void BM_ListLaps(benchmark::State& state) {
  const pistaro::TelemetryStore store(library().data());
  std::uintmax_t bytes = 0;
  // Sizes each entry of the laps folder once, before the timing starts; the sum feeds both the
  // throughput and the MiB counter.
  for (const auto& entry : fs::directory_iterator(store.laps_dir())) bytes += entry.file_size();
  for (auto _ : state) {
    auto laps = store.list_laps();
    // A listing with any lap missing marks the run as failed, so a partial listing never counts as
    // a fast one.
    if (laps.size() != LAPS) state.SkipWithError("laps missing from the listing");
    benchmark::DoNotOptimize(laps);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
// The reported time is wall-clock time, and the CPU time covers every thread of the process.
BENCHMARK(BM_ListLaps)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
