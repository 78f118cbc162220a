// Writing and reading a full lap document: 3,000 samples and 40 events, about half a megabyte.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>

#include "core/analysis/lap_document.h"
#include "core/analysis/lap_document_detail.h"
#include "core/json/json_reader.h"

namespace {

// The fixed seed 42 makes the lap, and so the written text, the same on every run; the track name
// carries non-ASCII letters.
pistaro::LapData make_lap() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  pistaro::LapData lap;
  lap.track = "Aut\u00f3dromo Jos\u00e9 Carlos Pace";
  lap.car = "Formula Vee Gen2";
  lap.lap_time_s = 91.437;
  // The long fractional values make the writer format numbers with many digits.
  lap.max_speed_kmh = 287.31234567;
  lap.created_at = 1765771200.123456;
  for (int i = 0; i < 3000; ++i) {
    const double d = i * 1.4321 + unit(rng) * 0.1;
    lap.samples.push_back({d, d / 40.0 + unit(rng) * 1e-3, 120.0 + 150.0 * unit(rng), unit(rng),
                           unit(rng) * 0.3, unit(rng) * 2.0 - 1.0, 1 + i % 6,
                           4000.0 + 3000.0 * unit(rng)});
  }
  for (int i = 0; i < 40; ++i) {
    // Each event cycles through the first four entries of ALL_EVENT_KINDS, in the order i % 4
    // gives.
    lap.events.push_back({pistaro::ALL_EVENT_KINDS[i % 4], i * 105.3 + unit(rng), i * 2.31,
                          200.0 * unit(rng), unit(rng), unit(rng)});
  }
  return lap;
}

void BM_WriteLapDocument(benchmark::State& state) {
  const pistaro::LapData lap = make_lap();
  for (auto _ : state) {
    std::string text = pistaro::lap_document_text(lap);
    benchmark::DoNotOptimize(text.data());
  }
  // The byte count comes from one extra write after the loop, outside the timing; the throughput
  // is iterations × document size.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(pistaro::lap_document_text(lap).size()));
}
BENCHMARK(BM_WriteLapDocument)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

void BM_ParseLapDocument(benchmark::State& state) {
  // The text is written once, before the loop, so only parse_lap_document is timed.
  const std::string text = pistaro::lap_document_text(make_lap());
  for (auto _ : state) {
    pistaro::LapData lap = pistaro::parse_lap_document(text);
    benchmark::DoNotOptimize(lap.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLapDocument)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

// The fallback path, taken when the text holds NaN or Infinity tokens.
void BM_ParseLapDocumentRapidJson(benchmark::State& state) {
  const std::string text = pistaro::lap_document_text(make_lap());
  for (auto _ : state) {
    // Goes through a rapidjson document and from_dict on the same text as BM_ParseLapDocument.
    // Both parse benchmarks therefore read equal input and compare only the two paths.
    pistaro::LapData lap = pistaro::from_dict(pistaro::json::parse(text));
    benchmark::DoNotOptimize(lap.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseLapDocumentRapidJson)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

}  // namespace
