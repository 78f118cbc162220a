// One full paint of the telemetry canvas on Qt's offscreen raster: full reference and live traces,
// four events, a delta. Targets: 480 x 360 within 1 ms, 1920 x 1080 within 5 ms.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QString>

#include <benchmark/benchmark.h>

#include "bench_frames.h"
#include "core/library/reference_shelf.h"
#include "core/session/lap_outlet.h"
#include "core/session/live_session.h"
#include "overlay/telemetry_canvas.h"

namespace {

using namespace pistaro;

// The application lives in main(): a static one would be destroyed after Qt has unloaded its
// platform plugin, and the program would crash at exit.
QApplication* the_application = nullptr;

QApplication& application() { return *the_application; }

// `tick` moves the car on by that many 33 ms ticks at about 200 km/h: the traces slide, and the
// speed, lap time and delta texts change, as they do from one paint to the next while driving.
void fill_canvas(TelemetryCanvas& canvas, bool traces = true, int tick = 0) {
  const double moved = tick * 1.85;
  TelemetryFrame frame;
  frame.connected = true;
  frame.game_state = GAME_INGAME_PLAYING;
  frame.track = "Interlagos";
  frame.car = "Formula Trainer";
  frame.lap_distance_m = 2000.0 + moved;
  frame.current_time_s = 61.234 + tick * 0.033;
  frame.best_lap_time_s = 91.4;
  frame.speed_kmh = 212.5 + 0.1 * (tick % 97);
  frame.gear = 5;

  LiveView view;
  view.frame = frame;
  ChannelWindow& live = view.live;
  live.center_m = 2000.0 + moved;
  for (double d = 1880.0 + moved; d <= 2000.0 + moved; d += 0.35) {  // a live sample every 0.35 m
    live.distance.push_back(d);
    live.throttle.push_back(0.5 + 0.5 * std::sin(d / 20.0));
    live.brake.push_back(std::max(0.0, -std::sin(d / 15.0)));
    live.speed.push_back(180.0 + 40.0 * std::sin(d / 30.0));
  }
  ChannelWindow& ref = view.reference;
  ref.center_m = live.center_m;
  for (int i = 0; i < 180; ++i) {
    const double d = 1880.0 + moved + i * 240.0 / 179.0;
    ref.distance.push_back(d);
    ref.throttle.push_back(0.5 + 0.5 * std::sin(d / 22.0));
    ref.brake.push_back(std::max(0.0, -std::sin(d / 17.0)));
    ref.speed.push_back(185.0 + 45.0 * std::sin(d / 31.0));
  }
  view.events = {{EventKind::LIFT_OFF, 1800.0, 50.0, 250.0},
                 {EventKind::BRAKE_ON, 1850.0, 51.0, 240.0},
                 {EventKind::BRAKE_OFF, 1920.0, 53.0, 120.0},
                 {EventKind::THROTTLE_ON, 1950.0, 54.0, 110.0},
                 {EventKind::LIFT_OFF, 1990.0, 56.0, 210.0}};
  if (!traces) {
    live = ChannelWindow{};
    ref = ChannelWindow{};
  }
  view.delta_s = -0.234 + 0.001 * (tick % 500);
  view.reference_lap_time = 91.4;
  view.status = "Ao vivo \u00b7 TurboKoala \u00b7 2000 m \u00b7 Enviado ao site \u00b7 TurboKoala";
  canvas.set_data(view);
}

void BM_CanvasPaint(benchmark::State& state) {
  application();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  TelemetryCanvas canvas;
  canvas.resize(w, h);
  fill_canvas(canvas, state.range(2) != 0);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  canvas.render(&image);  // font loading and glyph caches belong to start-up, not to a paint
  // PISTARO_PAINT_PNG=folder keeps each size's picture, to look at and to compare two builds.
  if (const char* folder = std::getenv("PISTARO_PAINT_PNG")) {
    image.fill(Qt::transparent);
    canvas.render(&image);
    image.save(QString::fromLocal8Bit(folder) +
               QStringLiteral("/canvas-%1x%2-%3.png").arg(w).arg(h).arg(state.range(2)));
  }
  for (auto _ : state) {
    image.fill(Qt::transparent);
    canvas.render(&image);
    benchmark::ClobberMemory();
  }
}
// Third argument: 1 with the traces, 0 without (header, stats, panels and feed only).
BENCHMARK(BM_CanvasPaint)
    ->ArgNames({"w", "h", "traces"})
    ->Args({480, 360, 1})
    ->Args({1920, 1080, 1})
    ->Args({480, 360, 0})
    ->Unit(benchmark::kMicrosecond);

// One paint as the running overlay makes them while the car moves: before each paint the state
// moves on by a tick, so the texts are new and the traces have slid (set_data is timed with it).
void BM_CanvasPaintDriving(benchmark::State& state) {
  application();
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  TelemetryCanvas canvas;
  canvas.resize(w, h);
  fill_canvas(canvas);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  canvas.render(&image);
  int tick = 0;
  for (auto _ : state) {
    fill_canvas(canvas, true, ++tick);
    image.fill(Qt::transparent);
    canvas.render(&image);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CanvasPaintDriving)
    ->ArgNames({"w", "h"})
    ->Args({480, 360})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

// The repaint that follows each tick in the running overlay, through a shown widget: only the
// parts the tick changed are asked for, and Qt's backing store clears that area before the paint
// (a translucent window). The state moves on as in BM_CanvasPaintDriving (set_data is timed).
void BM_CanvasRepaintDriving(benchmark::State& state) {
  application();
  TelemetryCanvas canvas;
  canvas.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  fill_canvas(canvas);
  canvas.show();
  QCoreApplication::processEvents();
  int tick = 0;
  for (auto _ : state) {
    fill_canvas(canvas, true, ++tick);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  }
}
BENCHMARK(BM_CanvasRepaintDriving)
    ->ArgNames({"w", "h"})
    ->Args({480, 360})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

// The bench lap's frames, one a read, with the block's counter moving on as the game's does.
class LapSource final : public TelemetrySource {
 public:
  explicit LapSource(bench::BenchLap lap) : lap_(std::move(lap)) {}
  TelemetryFrame read() override {
    TelemetryFrame f = bench::lap_frame(lap_, i_);
    f.best_lap_time_s = 91.4;
    f.sequence = 2 * ++reads_;
    i_ = (i_ + 1) % (lap_.frames - 10);
    return f;
  }
  void close() override {}

 private:
  bench::BenchLap lap_;
  int i_ = 0;
  std::int64_t reads_ = 0;
};

// The q-th quantile (0 to 1) of the times, which it sorts.
double quantile(std::vector<double>& times, double q) {
  if (times.empty()) return 0.0;
  std::sort(times.begin(), times.end());
  return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
}

// One refresh tick as the window runs it, from the frame on: the live session's tick (frame read,
// recorder update, live and reference windows, delta, upload poll, status line) and the hand-over
// of its view to a shown canvas, which asks for its repaints. The paint that follows each tick
// runs outside the timing. Target: 99th percentile within 50 µs (the counters p50_us and p99_us,
// each tick timed on its own).
void BM_OverlayTick(benchmark::State& state) {
  application();
  constexpr double TRACK_M = 4300.0;
  constexpr int LAP_FRAMES = 3000;
  const bench::BenchLap lap{"Interlagos", "Formula Trainer", TRACK_M, LAP_FRAMES, 0.02};
  const LapPtr reference = bench::reference_lap(lap, 91.4, 0.0305);
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pistaro-bench-overlay-tick-" + std::to_string(::getpid()));
  {
    auto shelf = std::make_shared<ReferenceShelf>(dir);
    LiveSession session(
        std::make_unique<LapSource>(lap),
        std::make_shared<LapOutlet>(LapOutletOptions{
            .pilot_name = "TurboKoala", .site_url = "https://b.test", .references = shelf}),
        shelf);
    session.recorder().seed_reference(reference);
    TelemetryCanvas canvas;
    canvas.resize(480, 360);
    canvas.show();
    QCoreApplication::processEvents();
    std::vector<double> times_us;
    times_us.reserve(1 << 20);
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      canvas.set_data(session.tick());
      times_us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
      state.PauseTiming();
      QCoreApplication::processEvents();  // the paint, as between two ticks
      state.ResumeTiming();
    }
    state.counters["p50_us"] = quantile(times_us, 0.5);
    state.counters["p99_us"] = quantile(times_us, 0.99);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_OverlayTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  the_application = &app;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
