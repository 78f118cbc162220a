// The theoretical best over real HTTP on 127.0.0.1 for 200 laps of 3,000 samples of one track
// and car: the first request of a panel (every lap read and timed) and a request while the
// library has not changed (the answer kept). Then the first request over a season's library,
// 10,000 laps of 400 samples, with the process's peak memory above what it held before and how
// long another request of the panel (the pilot list) waits meanwhile.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "../tests/web/synthetic_laps.h"
#include "core/library/storage.h"
#include "web/panel_server.h"

namespace {

constexpr int LAP_COUNT = 200;
constexpr int DISTINCT_LAPS = 20;
const std::string PATH = "/api/theoretical-best?track=Interlagos&car=Formula%20Ultimate";

class Library {
 public:
  explicit Library(int lap_count = LAP_COUNT, int sample_count = 3000) {
    std::random_device rd;
    folder_ = std::filesystem::temp_directory_path() /
              ("pistaro-bench-best-" + std::to_string(rd()) + std::to_string(rd()));
    pistaro::TelemetryStore store(folder_ / "data");
    // Distinct laps saved by the store, copied under other ids to make up the rest.
    std::vector<std::string> ids;
    for (int i = 0; i < DISTINCT_LAPS; ++i) {
      pistaro::testing::SyntheticLapRecipe recipe;
      recipe.sample_count = sample_count;
      recipe.pace = 1.0 + i * 0.002;
      for (auto& corner : recipe.corners) corner.second += (i * 7 % 11) - 5.0;
      ids.push_back(store.save_lap(pistaro::testing::synthetic_lap(recipe)).id);
    }
    for (int i = DISTINCT_LAPS; i < lap_count; ++i) {
      std::filesystem::copy_file(store.laps_dir() / (ids[i % DISTINCT_LAPS] + ".json"),
                                 store.laps_dir() / ("copy" + std::to_string(i) + ".json"));
    }
  }
  ~Library() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path root() const { return folder_ / "data"; }

 private:
  std::filesystem::path folder_;
};

class Panel {
 public:
  explicit Panel(const std::filesystem::path& root)
      : panel_(std::make_unique<pistaro::web::WebPanel>(root)) {
    port_ = panel_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind");
    thread_ = std::thread([this] { panel_->listen_after_bind(); });
    while (!panel_->running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Panel() {
    panel_->stop();
    thread_.join();
  }
  bool get(const std::string& path = PATH) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(120);
    auto res = client.Get(path);
    return res && res->status == 200;
  }

 private:
  std::unique_ptr<pistaro::web::WebPanel> panel_;
  int port_ = -1;
  std::thread thread_;
};

// CPU time of the whole process (the server's threads included), in milliseconds: on a shared
// machine the wall time mostly measures the other builds.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Library& library() {
  static Library lib;
  return lib;
}

void BM_TheoreticalBestFirstRequest200Laps(benchmark::State& state) {
  double cpu_ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto panel = std::make_unique<Panel>(library().root());
    const double before = process_cpu_ms();
    state.ResumeTiming();
    if (!panel->get()) state.SkipWithError("request failed");
    state.PauseTiming();
    cpu_ms += process_cpu_ms() - before;
    panel.reset();
    state.ResumeTiming();
  }
  state.counters["process_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TheoreticalBestFirstRequest200Laps)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TheoreticalBestUnchanged200Laps(benchmark::State& state) {
  const Panel panel(library().root());
  if (!panel.get()) state.SkipWithError("request failed");
  const double before = process_cpu_ms();
  for (auto _ : state) {
    if (!panel.get()) state.SkipWithError("request failed");
  }
  state.counters["process_cpu_ms"] =
      benchmark::Counter(process_cpu_ms() - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TheoreticalBestUnchanged200Laps)->Unit(benchmark::kMillisecond)->Iterations(10);

// The process's resident memory (VmRSS) or its peak since the last reset (VmHWM), in MiB.
double status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0.0;
}

// Starts the peak (VmHWM) again from the memory held now.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_TheoreticalBestFirstRequest10000Laps(benchmark::State& state) {
  static Library season(10000, 400);
  double peak_mib = 0.0, other_ms = 0.0, cpu_ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto panel = std::make_unique<Panel>(season.root());
    const double held_mib = status_mib("VmRSS:");
    reset_peak_memory();
    const double before = process_cpu_ms();
    std::atomic<bool> done{false};
    state.ResumeTiming();
    auto best = std::async(std::launch::async, [&] {
      const bool ok = panel->get();
      done.store(true);
      return ok;
    });
    // Another page of the panel asked while the best is computed: the longest wait of a few.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double longest_ms = 0.0;
    for (int i = 0; i < 5 && !done.load(); ++i) {
      const auto asked = std::chrono::steady_clock::now();
      if (!panel->get("/api/pilots")) state.SkipWithError("pilot list failed");
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - asked)
                                            .count());
    }
    if (!best.get()) state.SkipWithError("request failed");
    state.PauseTiming();
    cpu_ms += process_cpu_ms() - before;
    peak_mib += status_mib("VmHWM:") - held_mib;
    other_ms += longest_ms;
    panel.reset();
    state.ResumeTiming();
  }
  state.counters["process_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
  state.counters["peak_mib"] = benchmark::Counter(peak_mib, benchmark::Counter::kAvgIterations);
  state.counters["other_request_ms"] =
      benchmark::Counter(other_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TheoreticalBestFirstRequest10000Laps)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
