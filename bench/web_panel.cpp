// The web panel's API over real HTTP on 127.0.0.1: the lap list over 500 laps of 3,000 samples
// (repeated, as the page lists after every action, and on first load) and one such lap's JSON.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "../tests/web/synthetic_laps.h"
#include "core/library/lap_listing.h"
#include "core/library/storage.h"
#include "web/panel_server.h"

namespace {

constexpr int LAP_COUNT = 500;
constexpr int SAMPLES = 3000;

// One library and one panel for the whole run.
class BenchPanel {
 public:
  BenchPanel() {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() /
              ("pistaro-bench-web-" + std::to_string(rd()) + std::to_string(rd()));
    pistaro::TelemetryStore store(folder_ / "data");
    // Ten distinct laps saved by the store, copied to make up the rest (writing 500 files through
    // the atomic, flushed path would only slow the set-up).
    for (int i = 0; i < 10; ++i) {
      pistaro::testing::SyntheticLapRecipe recipe;
      recipe.track = i % 2 ? "Interlagos" : "Spa-Francorchamps";
      recipe.sample_count = SAMPLES;
      recipe.pace = 1.0 + i * 0.003;
      const auto summary = store.save_lap(pistaro::testing::synthetic_lap(recipe));
      if (i == 0) lap_id_ = summary.id;
    }
    const auto first = store.laps_dir() / (lap_id_ + ".json");
    for (int i = 10; i < LAP_COUNT; ++i) {
      std::filesystem::copy_file(first, store.laps_dir() / ("copy" + std::to_string(i) + ".json"));
    }
    panel_ = std::make_unique<pistaro::web::WebPanel>(folder_ / "data");
    port_ = panel_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind");
    thread_ = std::thread([this] { panel_->listen_after_bind(); });
    while (!panel_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~BenchPanel() {
    panel_->stop();
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  int port() const { return port_; }
  std::filesystem::path laps_dir() const { return folder_ / "data" / "laps"; }
  const std::string& lap_id() const { return lap_id_; }

 private:
  std::filesystem::path folder_;
  std::string lap_id_;
  std::unique_ptr<pistaro::web::WebPanel> panel_;
  int port_ = -1;
  std::thread thread_;
};

BenchPanel& bench_panel() {
  static BenchPanel panel;
  return panel;
}

void get(benchmark::State& state, const std::string& path) {
  httplib::Client client("127.0.0.1", bench_panel().port());
  client.set_read_timeout(30);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto res = client.Get(path);
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      return;
    }
    bytes = res->body.size();
    benchmark::DoNotOptimize(res->body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_LapListApi500Laps(benchmark::State& state) { get(state, "/api/laps"); }
BENCHMARK(BM_LapListApi500Laps)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

// What the panel's first listing costs: every file scanned (the later ones reuse the summaries).
void BM_LapListFirstLoad500Laps(benchmark::State& state) {
  const auto laps_dir = bench_panel().laps_dir();
  for (auto _ : state) {
    pistaro::LapListing cache(laps_dir);
    benchmark::DoNotOptimize(cache.list({}));
  }
}
BENCHMARK(BM_LapListFirstLoad500Laps)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

void BM_OneLapJson3000Samples(benchmark::State& state) {
  get(state, "/api/laps/" + bench_panel().lap_id());
}
BENCHMARK(BM_OneLapJson3000Samples)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
